// The look of the screen's pop-up menus: a dark translucent panel with a soft shadow, opening
// above the button it belongs to and kept inside the window. The keyboard works as in the menu
// bar's menus: Up and Down move over the rows that can be chosen, Return chooses, Escape closes.
import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Popup {
    id: panel
    padding: 5
    margins: 8
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }
    // Off for a panel whose keys belong to a field of its own (the password prompt).
    property bool keyboardRows: true
    // The row the arrow keys have reached; none until one is pressed.
    property Item keyedRow: null
    function choosableRows() {
        const rows = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.menuRow === true) {
                    if (child.enabled && child.visible)
                        rows.push(child)
                } else {
                    walk(child)
                }
            }
        }
        walk(panel.contentItem)
        // In the order they are shown (a model's new rows may be created after the others).
        const top = row => row.mapToItem(panel.contentItem, 0, 0).y
        return rows.sort((a, b) => top(a) - top(b))
    }
    function key(row) {
        if (keyedRow)
            keyedRow.keyed = false
        keyedRow = row
        if (row)
            row.keyed = true
    }
    function step(by) {
        const rows = choosableRows()
        if (rows.length === 0)
            return
        let at = rows.indexOf(keyedRow)
        at = at < 0 ? (by > 0 ? 0 : rows.length - 1) : (at + by + rows.length) % rows.length
        key(rows[at])
    }
    onClosed: key(null)
    onOpened: if (keyboardRows) keys.forceActiveFocus()
    Item {
        id: keys
        focus: panel.keyboardRows
        enabled: panel.keyboardRows
        Keys.onUpPressed: panel.step(-1)
        Keys.onDownPressed: panel.step(1)
        Keys.onReturnPressed: if (panel.keyedRow) panel.keyedRow.clicked()
        Keys.onEnterPressed: if (panel.keyedRow) panel.keyedRow.clicked()
    }
    background: Item {
        RectangularGlow {
            anchors.fill: parent
            anchors.topMargin: 6; anchors.bottomMargin: -6
            glowRadius: 16; spread: 0; cornerRadius: 24
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: Qt.rgba(0.15, 0.15, 0.17, 0.97)
            border.color: Qt.rgba(1, 1, 1, 0.13)
            border.width: 1
        }
    }
}
