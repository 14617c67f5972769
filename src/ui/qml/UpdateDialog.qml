// What a check for updates found: the title, a sentence or two, the release notes as plain text
// and, for a newer release, its page in the browser.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Dialog {
    id: dialog
    objectName: "updateDialog"
    property var updates
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, parent ? parent.width - 48 : 420)
    padding: 20
    title: updates ? updates.resultTitle : ""

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        Text {
            objectName: "updateMessage"
            Layout.fillWidth: true
            text: dialog.updates ? dialog.updates.resultMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.primary
            font.pixelSize: 13
        }
        // Long notes scroll inside the dialog.
        Flickable {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(notes.implicitHeight, 180)
            visible: notes.text !== ""
            clip: true
            contentWidth: width
            contentHeight: notes.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Text {
                id: notes
                objectName: "updateNotes"
                width: parent.width
                text: dialog.updates ? dialog.updates.resultNotes : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.pixelSize: 12
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "updateLink"
                text: "Open in Browser"
                visible: dialog.updates ? dialog.updates.resultLink.toString() !== "" : false
                onClicked: { dialog.updates.openLink(); dialog.close() }
            }
            Button {
                objectName: "updateClose"
                text: "OK"
                onClicked: dialog.close()
            }
        }
    }
}
