// The failure screen: what went wrong, a re-encode offer where it may help, and another movie.
import QtQuick
import QtQuick.Controls

Item {
    id: failed
    property string message
    property bool offersTranscode: false
    signal choose()
    signal transcode()

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 440)
        spacing: 14

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "../icons/warning.svg"
            sourceSize: Qt.size(34, 34)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Couldn't get this movie ready"
            color: Theme.primary
            font.pixelSize: Theme.titleSize
            font.weight: Font.Medium
        }
        TextEdit {
            objectName: "failureMessage"
            width: parent.width
            text: failed.message
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            horizontalAlignment: TextEdit.AlignHCenter
            color: Theme.secondary
            selectionColor: Theme.accent
            font.pixelSize: Theme.calloutSize
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            topPadding: 4
            TelvaneButton {
                objectName: "transcodeButton"
                visible: failed.offersTranscode
                text: "Re-encode and Try Again"
                prominent: true
                onClicked: failed.transcode()
                Keys.onReturnPressed: failed.transcode()
            }
            TelvaneButton {
                objectName: "chooseAnotherButton"
                text: "Choose Another Movie…"
                onClicked: failed.choose()
            }
        }
    }
    // Return runs the default action while the re-encode offer shows.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: failed.visible && failed.enabled && failed.offersTranscode
        onActivated: failed.transcode()
    }
}
