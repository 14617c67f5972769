// The window's backdrop behind a movie: its poster blurred and a little enlarged and saturated,
// under a gradient that darkens towards the bottom.
import QtQuick
import Qt5Compat.GraphicalEffects
import Telvane.Movie 1.0

Item {
    id: backdrop
    property var image
    clip: true
    Rectangle { anchors.fill: parent; color: "#141416" }
    PictureItem {
        id: picture
        anchors.fill: parent
        image: backdrop.image
        fill: true
    }
    ShaderEffectSource {
        id: pictureTexture
        anchors.fill: parent
        sourceItem: picture
        hideSource: true
        visible: false
    }
    HueSaturation {
        id: saturated
        anchors.fill: parent
        source: pictureTexture
        saturation: 0.3
        visible: false
    }
    FastBlur {
        anchors.fill: parent
        source: saturated
        radius: 64
        scale: 1.2
        transparentBorder: false
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.45) }
            GradientStop { position: 0.5; color: Qt.rgba(0, 0, 0, 0.6) }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.85) }
        }
    }
}
