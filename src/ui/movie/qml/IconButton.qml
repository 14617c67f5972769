// A plain button (no bezel) showing one symbol; the whole square takes the click.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: button
    property string symbol
    property real symbolSize: 20
    property color tint: "#e0ffffff"
    property string help
    property bool showsHelp: true
    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    background: Rectangle {
        radius: width / 2
        color: "white"
        opacity: button.enabled && button.pressed ? 0.16 : button.enabled && button.hovered ? 0.08 : 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            symbol: button.symbol
            size: button.symbolSize
            color: button.tint
        }
    }
    HelpTip { text: button.help; shown: button.hovered && button.showsHelp }
}
