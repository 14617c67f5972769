// The start screen: what to do first, a button for the open dialog, the missing-tools notice
// when ffmpeg is absent, and the key hints at the bottom.
import QtQuick
import QtQuick.Controls

Item {
    id: empty
    property bool toolsMissing: false
    property string installCommand: ""
    signal choose()
    signal copy()

    Column {
        anchors.centerIn: parent
        spacing: 18

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64; height: 64; radius: 16
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.10)
            Image {
                anchors.centerIn: parent
                source: "../icons/film.svg"
                sourceSize: Qt.size(46, 46)
                opacity: 0.4
            }
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Drop a movie here"
                color: Theme.primary
                font.pixelSize: Theme.titleSize
                font.weight: Font.Medium
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Any MKV or MP4, or the folder it came in.\nSubtitles next to the file come along."
                horizontalAlignment: Text.AlignHCenter
                color: Theme.tertiary
                font.pixelSize: Theme.calloutSize
                lineHeight: 1.15
            }
        }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: chooseButton.implicitWidth
            height: chooseButton.implicitHeight + 4
            TelvaneButton {
                id: chooseButton
                objectName: "chooseButton"
                y: 4
                text: "Choose Movie…"
                onClicked: empty.choose()
            }
        }
        Item {
            visible: empty.toolsMissing
            anchors.horizontalCenter: parent.horizontalCenter
            width: notice.implicitWidth
            height: notice.implicitHeight + 12
            ToolsMissingNotice {
                id: notice
                objectName: "toolsMissingNotice"
                y: 12
                command: empty.installCommand
                onCopy: empty.copy()
            }
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        spacing: 18
        KeyHint { keys: "Ctrl+O"; text: "Open a movie" }
        KeyHint { keys: "Ctrl+N"; text: "New window, for a second TV" }
    }
}
