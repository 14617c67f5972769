// The AirPlay button and the window's own route menu, which opens at it: this computer and the
// receivers that discovery sees, the routed one checked; receivers that cannot be chosen greyed
// with the reason; a lock on those that ask for a password.
import QtQuick
import QtQuick.Controls.Basic
import Telvane.Movie 1.0

Item {
    id: airplay
    property MovieScreenModel model
    readonly property alias menu: menu
    implicitWidth: 32
    implicitHeight: 32

    IconButton {
        objectName: "airPlayButton"
        anchors.fill: parent
        showsHelp: !menu.visible && !password.visible && !pin.visible
        symbol: "airplayvideo"
        symbolSize: 22
        enabled: airplay.model.airPlayEnabled
        help: airplay.model.airPlayHelp
        tint: !enabled ? Qt.rgba(1, 1, 1, 0.25) : airplay.model.airPlayRouted ? "#0a84ff" : Qt.rgba(1, 1, 1, 0.55)
        onClicked: airplay.model.clickAirPlay()
    }
    Connections {
        target: airplay.model
        function onRouteMenuRequested() { menu.open() }
        // A receiver asks for its password while the window routes to it.
        function onPasswordRequested(receiver, refused) { password.ask(-1, receiver, refused) }
        // Pairing with a TV chosen in the menu: the code it shows, or why pairing stopped.
        function onPinRequested(receiver, problem) { pin.ask(receiver, problem) }
        function onPairingFailed(receiver, message) { pin.tell(receiver, message) }
        function onPairingEnded() { pin.finish() }
    }
    MenuPanel {
        id: menu
        objectName: "routeMenu"
        x: 0
        y: -height - 8
        contentWidth: entries.implicitWidth
        contentHeight: entries.implicitHeight
        Column {
            id: entries
            Text {
                text: "AirPlay"
                leftPadding: 8; topPadding: 3; bottomPadding: 4
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.45)
            }
            Repeater {
                objectName: "routeRows"
                model: airplay.model.routes
                delegate: MenuRow {
                    required property int index
                    required property var model
                    objectName: "route:" + model.name
                    width: Math.max(implicitWidth, 240)
                    text: model.name
                    enabled: model.enabled
                    // Why it cannot be chosen, or what choosing it does first ("Needs pairing").
                    detail: model.reason
                    on: model.checked
                    reserveMark: true
                    leadingSymbol: model.kind === "computer" ? "display" : model.kind === "video" ? "tv" : "hifispeaker"
                    trailingSymbol: model.needsPassword ? "lock.fill" : ""
                    onClicked: {
                        menu.close()
                        if (model.needsPassword)
                            password.ask(index, model.name, false)
                        else
                            airplay.model.routes.choose(index, "")
                    }
                }
            }
        }
    }
    PinPrompt {
        id: pin
        onAccepted: code => airplay.model.answerPin(code)
        onCancelled: airplay.model.cancelPin()
    }
    PasswordPrompt {
        id: password
        onAccepted: (row, text) => {
            if (row < 0)
                airplay.model.answerPassword(text)
            else
                airplay.model.routes.choose(row, text)
        }
        onCancelled: row => {
            if (row < 0)
                airplay.model.cancelPassword()
        }
    }
}
