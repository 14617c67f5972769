// Shown on the start screen while ffmpeg or ffprobe is missing: why nothing can be prepared,
// and the command that installs them with a button that copies it.
import QtQuick
import QtQuick.Controls

Column {
    id: notice
    property string command
    signal copy()
    spacing: 8

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: "../icons/warning.svg"
            sourceSize: Qt.size(15, 15)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "ffmpeg isn't installed, so movies can't be prepared yet."
            color: Theme.warning
            font.pixelSize: Theme.calloutSize
        }
    }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: commandRow.width + 20
        height: commandRow.height + 20
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.08)
        Row {
            id: commandRow
            x: 10; y: 10
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: notice.command
                color: Theme.primary
                font.family: Theme.monospace
                font.pixelSize: Theme.bodySize
            }
            TelvaneButton {
                objectName: "copyButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "Copy"
                font.pixelSize: Theme.captionSize
                padding: 3
                leftPadding: 10
                rightPadding: 10
                onClicked: notice.copy()
            }
        }
    }
}
