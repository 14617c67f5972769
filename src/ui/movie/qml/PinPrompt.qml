// Pairing with a TV from the route menu: asks for the four-digit code the TV shows (again after
// a wrong one, when the TV shows a new code), and says why a pairing stopped.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

MenuPanel {
    id: prompt
    objectName: "pinPrompt"
    signal accepted(string pin)
    signal cancelled()
    property string receiver
    property string problem
    // Set when the panel only tells why pairing stopped (no code to type).
    property string failure
    // A code was sent and the TV has not answered yet: the panel stays, waiting.
    property bool busy: false
    property bool finishing: false
    modal: true
    keyboardRows: false
    padding: 16
    parent: T.Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    // Asked while the panel shows (again after a wrong code), it stays open with the new question.
    function ask(receiver, problem) {
        prompt.receiver = receiver
        prompt.problem = problem
        prompt.failure = ""
        prompt.busy = false
        field.text = ""
        if (!opened)
            open()
        field.forceActiveFocus()
    }
    function tell(receiver, message) {
        prompt.receiver = receiver
        prompt.failure = message
        prompt.busy = false
        if (!opened)
            open()
    }
    // Paired, or cancelled where the TV is: nothing more to say.
    function finish() {
        if (failure !== "")
            return  // the person reads why, and closes it
        finishing = true  // closed by us: no cancel
        close()
    }
    function accept() {
        if (field.text.length !== 4 || busy)
            return
        busy = true
        accepted(field.text)
    }
    // Escape, a click outside or Cancel while a code is asked for: the TV stops waiting.
    onClosed: {
        if (failure === "" && !busy && !finishing)
            cancelled()
        failure = ""
        busy = false
        finishing = false
    }
    Column {
        spacing: 12
        width: 280
        Text {
            width: parent.width
            text: prompt.failure !== "" ? "Couldn\u2019t pair with \u201c" + prompt.receiver + "\u201d"
                                       : "Pair with \u201c" + prompt.receiver + "\u201d"
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: "white"
        }
        Text {
            objectName: "pinMessage"
            width: parent.width
            text: prompt.failure !== "" ? prompt.failure
                : prompt.busy ? "Pairing\u2026"
                : prompt.problem !== "" ? prompt.problem + " The TV now shows a new code."
                : "Enter the code the TV shows."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, 0.85)
        }
        TextField {
            id: field
            objectName: "pinField"
            visible: prompt.failure === ""
            enabled: !prompt.busy
            x: (parent.width - width) / 2
            width: 120
            horizontalAlignment: TextInput.AlignHCenter
            font.pixelSize: 22
            font.letterSpacing: 6
            maximumLength: 4
            inputMethodHints: Qt.ImhDigitsOnly
            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
            placeholderText: "0000"
            color: "white"
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.25)
            background: Rectangle { radius: 5; color: Qt.rgba(1, 1, 1, 0.08); border.color: field.activeFocus ? "#0a84ff" : Qt.rgba(1, 1, 1, 0.2) }
            onAccepted: prompt.accept()
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            PanelButton { text: "Cancel"; visible: prompt.failure === ""; onClicked: prompt.close() }
            PanelButton {
                objectName: "pinPair"
                text: "Pair"
                visible: prompt.failure === ""
                isDefault: true
                enabled: field.text.length === 4 && !prompt.busy
                onClicked: prompt.accept()
            }
            PanelButton { text: "OK"; visible: prompt.failure !== ""; isDefault: true; onClicked: prompt.close() }
        }
    }
}
