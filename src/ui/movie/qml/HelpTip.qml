// A tooltip in the window's dark look, shown while its control is hovered.
import QtQuick
import QtQuick.Controls.Basic

ToolTip {
    id: tip
    property bool shown: false
    visible: shown && text !== ""
    delay: 600
    padding: 0
    contentItem: Text {
        text: tip.text
        color: "#f2ffffff"
        font.pixelSize: 12
        leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
    }
    background: Rectangle {
        color: "#ee2a2a2e"
        radius: 5
        border.color: "#33ffffff"
        border.width: 1
    }
}
