// One entry of a pop-up menu: an optional check mark, the title, an optional detail line.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: row
    property bool on: false
    property bool reserveMark: false
    property string detail
    property string leadingSymbol
    property string trailingSymbol
    // Marks the row for MenuPanel's keyboard: the row the arrow keys have reached.
    readonly property bool menuRow: true
    property bool keyed: false
    readonly property bool lit: enabled && (hovered || keyed)
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    implicitWidth: Math.max(200, content.implicitWidth + 20)
    implicitHeight: detail === "" ? 26 : 40
    background: Rectangle {
        radius: 5
        color: "#0a84ff"
        opacity: row.lit ? 1 : 0
    }
    contentItem: Item {
        Row {
            id: content
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            spacing: 7
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.on || row.reserveMark
                opacity: row.on ? 1 : 0
                symbol: "checkmark"
                size: 13
                color: titleText.color
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.leadingSymbol !== ""
                symbol: row.leadingSymbol
                size: 16
                color: titleText.color
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    id: titleText
                    text: row.text
                    font.pixelSize: 13
                    color: !row.enabled ? Qt.rgba(1, 1, 1, 0.32) : row.lit ? "white" : Qt.rgba(1, 1, 1, 0.9)
                }
                Text {
                    visible: row.detail !== ""
                    text: row.detail
                    font.pixelSize: 11
                    color: row.lit ? Qt.rgba(1, 1, 1, 0.8) : Qt.rgba(1, 1, 1, 0.36)
                }
            }
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 8
            visible: row.trailingSymbol !== ""
            symbol: row.trailingSymbol
            size: 13
            color: titleText.color
        }
    }
}
