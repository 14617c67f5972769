// Telvane's push button: a soft rounded plate on the dark window; `prominent` fills it with
// the accent colour for the default action.
import QtQuick
import QtQuick.Controls

Button {
    id: control
    property bool prominent: false

    padding: 6
    leftPadding: 16
    rightPadding: 16
    font.pixelSize: Theme.bodySize

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.prominent ? "white" : Theme.primary
        opacity: control.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 28
        radius: 7
        color: control.prominent
            ? (control.down ? Qt.darker(Theme.accent, 1.25) : control.hovered ? Qt.lighter(Theme.accent, 1.1) : Theme.accent)
            : Qt.rgba(1, 1, 1, control.down ? 0.18 : control.hovered ? 0.14 : 0.10)
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.accent : Qt.rgba(1, 1, 1, control.prominent ? 0 : 0.07)
    }
}
