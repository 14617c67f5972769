// A push button of the screen's dialogs; the default one in the accent colour.
import QtQuick
import QtQuick.Controls.Basic

Button {
    id: button
    property bool isDefault: false
    focusPolicy: Qt.NoFocus
    implicitWidth: Math.max(84, contentItem.implicitWidth + 28)
    implicitHeight: 28
    contentItem: Text {
        text: button.text
        font.pixelSize: 13
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.enabled ? "white" : Qt.rgba(1, 1, 1, 0.35)
    }
    background: Rectangle {
        radius: 6
        color: button.isDefault && button.enabled ? (button.pressed ? "#0070e0" : "#0a84ff")
            : Qt.rgba(1, 1, 1, button.pressed ? 0.2 : button.hovered ? 0.16 : 0.11)
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
}
