// A menu of the menu bar, as wide as its widest item (Qt's own takes its background's fixed
// width, so a long text ran into its keys).
import QtQuick
import QtQuick.Controls

Menu {
    id: menu
    implicitWidth: {
        let widest = 200
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest + leftPadding + rightPadding
    }
}
