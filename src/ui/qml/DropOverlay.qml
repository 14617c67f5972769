// The highlight while a file is dragged over the window.
import QtQuick

Item {
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: 18
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
    }
    // A plate under the words, so they read clearly over the screen below.
    Rectangle {
        anchors.centerIn: parent
        width: column.width + 56
        height: column.height + 40
        radius: 14
        color: Qt.rgba(0.09, 0.09, 0.1, 0.97)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    Column {
        id: column
        anchors.centerIn: parent
        spacing: 10
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "../icons/drop.svg"
            sourceSize: Qt.size(40, 40)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Drop to Open"
            color: "white"
            font.pixelSize: Theme.titleSize
            font.weight: Font.Medium
        }
    }
}
