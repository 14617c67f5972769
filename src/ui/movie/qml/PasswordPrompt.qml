// Asks for an AirPlay receiver's password before the window routes to it, or when the receiver
// asks (row -1), again after a refusal.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

MenuPanel {
    id: prompt
    objectName: "passwordPrompt"
    signal accepted(int row, string text)
    signal cancelled(int row)
    property int row: -1
    property string receiver
    property bool refused: false
    property bool answered: false
    modal: true
    keyboardRows: false
    padding: 16
    parent: T.Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    function ask(row, receiver, refused) {
        prompt.row = row
        prompt.receiver = receiver
        prompt.refused = refused
        prompt.answered = false
        field.text = ""
        open()
        field.forceActiveFocus()
    }
    function accept() {
        if (field.text === "")
            return
        answered = true
        close()
        accepted(row, field.text)
    }
    // Escape, a click outside or Cancel: the receiver hears that no password comes.
    onClosed: if (!answered) cancelled(row)
    Column {
        spacing: 12
        width: 260
        Text {
            width: parent.width
            text: (prompt.refused ? "That password was not accepted. " : "")
                + "Enter the AirPlay password for \u201c" + prompt.receiver + "\u201d."
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        TextField {
            id: field
            objectName: "passwordField"
            width: parent.width
            echoMode: TextInput.Password
            placeholderText: "Password"
            color: "white"
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
            background: Rectangle { radius: 5; color: Qt.rgba(1, 1, 1, 0.08); border.color: field.activeFocus ? "#0a84ff" : Qt.rgba(1, 1, 1, 0.2) }
            onAccepted: prompt.accept()
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            PanelButton { text: "Cancel"; onClicked: prompt.close() }
            PanelButton { text: "Connect"; isDefault: true; enabled: field.text !== ""; onClicked: prompt.accept() }
        }
    }
}
