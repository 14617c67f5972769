// A key combination in a thin frame followed by what it does.
import QtQuick

Row {
    id: hint
    property string keys
    property string text
    spacing: 6

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: keyText.implicitWidth + 10
        height: keyText.implicitHeight + 2
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.14)
        Text {
            id: keyText
            anchors.centerIn: parent
            text: hint.keys
            color: Theme.tertiary
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: hint.text
        color: Theme.tertiary
        font.pixelSize: Theme.captionSize
    }
}
