// A menu item that shows its keys at the right, as desktop menus do.
import QtQuick
import QtQuick.Controls

MenuItem {
    id: entry
    property string keys

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
        implicitContentWidth + leftPadding + rightPadding + (keys ? keyText.implicitWidth + 32 : 0))

    Text {
        id: keyText
        anchors.right: parent.right
        anchors.rightMargin: entry.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        text: entry.keys
        color: entry.enabled ? Theme.secondary : Qt.rgba(0.43, 0.43, 0.45, 1)
        font.pixelSize: entry.font.pixelSize
    }
}
