// The failure screen: one sentence on what went wrong and what to do, the tool's own words behind
// "Details", a re-encode offer only where one can work, and another movie.
import QtQuick
import QtQuick.Controls

Item {
    id: failed
    property string message
    property string details
    property bool offersTranscode: false
    property bool toolsMissing: false  // then no movie can be prepared: the install command is offered
    property bool detailsShown: false
    signal choose()
    signal transcode()
    signal copyInstallCommand()

    onDetailsChanged: detailsShown = false

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 460)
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
        // The disclosure: a small text button that shows or hides the tool's text.
        AbstractButton {
            id: disclosure
            objectName: "detailsButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: failed.details !== ""
            hoverEnabled: true
            implicitWidth: disclosureText.implicitWidth + 8
            implicitHeight: disclosureText.implicitHeight + 4
            onClicked: failed.detailsShown = !failed.detailsShown
            contentItem: Text {
                id: disclosureText
                text: (failed.detailsShown ? "\u25BE " : "\u25B8 ") + "Details"
                color: disclosure.hovered ? Theme.primary : Theme.secondary
                font.pixelSize: Theme.captionSize
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Rectangle {
            objectName: "detailsPanel"
            visible: failed.detailsShown && failed.details !== ""
            width: parent.width
            height: Math.min(detailsText.contentHeight + 16, 132)
            radius: 6
            color: Qt.rgba(1, 1, 1, 0.06)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)
            Flickable {
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                contentHeight: detailsText.contentHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                TextEdit {
                    id: detailsText
                    objectName: "failureDetails"
                    width: parent.width
                    text: failed.details
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.secondary
                    selectionColor: Theme.accent
                    font.family: Theme.monospace
                    font.pixelSize: Theme.captionSize
                }
            }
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
                visible: !failed.toolsMissing
                text: "Choose Another Movie…"
                prominent: !failed.offersTranscode
                onClicked: failed.choose()
            }
            TelvaneButton {
                objectName: "copyInstallButton"
                visible: failed.toolsMissing
                text: "Copy Install Command"
                onClicked: failed.copyInstallCommand()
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
