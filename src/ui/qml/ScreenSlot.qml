// Holds one screen and moves it in and out: the old one blurs out downwards, the new one
// comes in upwards.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: slot
    property bool shown: false
    default property alias content: holder.data

    visible: opacity > 0.01
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
    enabled: shown

    Item {
        id: holder
        width: slot.width
        height: slot.height
        y: slot.shown ? 0 : 24
        Behavior on y { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
        layer.enabled: blur.radius > 0 && slot.visible  // a hidden screen needs no blur
        layer.effect: FastBlur { radius: blur.radius }
    }
    QtObject {
        id: blur
        property real radius: slot.shown ? 0 : 32
        Behavior on radius { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
    }
}
