// The look of the screen's pop-up menus: a dark translucent panel with a soft shadow, opening
// above the button it belongs to and kept inside the window.
import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Popup {
    id: panel
    padding: 5
    margins: 8
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }
    background: Item {
        RectangularGlow {
            anchors.fill: parent
            anchors.topMargin: 6; anchors.bottomMargin: -6
            glowRadius: 16; spread: 0; cornerRadius: 24
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: Qt.rgba(0.15, 0.15, 0.17, 0.97)
            border.color: Qt.rgba(1, 1, 1, 0.13)
            border.width: 1
        }
    }
}
