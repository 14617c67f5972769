// A key combination in a thin rounded frame, then what it does ("Ctrl+O  Open a movie").
import QtQuick

Row {
    id: hint
    property string keys
    property string text
    spacing: 6
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: keysText.implicitWidth + 10
        height: keysText.implicitHeight + 2
        radius: 4
        color: "transparent"
        border.color: Qt.rgba(1, 1, 1, 0.14)
        border.width: 1
        Text {
            id: keysText
            anchors.centerIn: parent
            text: hint.keys
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.3)
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: hint.text
        font.pixelSize: 11
        color: Qt.rgba(1, 1, 1, 0.3)
    }
}
