// The poster behind the screen: filling the window, blurred, a little larger and more
// saturated, darkened towards the bottom. A new picture fades in over the old one.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: backdrop
    property string source: ""
    clip: true

    // Built with the first picture: an empty window has none, and the effects are not small.
    Loader {
        id: pictures
        anchors.fill: parent
        active: false
        sourceComponent: layers
    }
    Component {
        id: layers
        Repeater {
            // Two layers, so the old picture fades out while the new one fades in.
            model: 2
            Item {
                id: layer
                required property int index
                readonly property bool current: index === flip.current
                anchors.fill: parent
                opacity: current && picture.status === Image.Ready ? 1 : 0
                visible: opacity > 0  // nothing to draw (and no effect to set up) without a picture
                Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
                Image {
                    id: picture
                    anchors.fill: parent
                    source: layer.index === 0 ? flip.first : flip.second
                    fillMode: Image.PreserveAspectCrop
                    visible: false
                    asynchronous: true
                }
                HueSaturation {
                    id: saturated
                    anchors.fill: parent
                    source: picture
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
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: backdrop.source !== ""
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.45) }
            GradientStop { position: 0.5; color: Qt.rgba(0, 0, 0, 0.6) }
            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.85) }
        }
    }
    QtObject {
        id: flip
        property int current: 0
        property string first: ""
        property string second: ""
    }
    onSourceChanged: {
        if (source !== "")
            pictures.active = true
        if (flip.current === 0) { flip.second = source; flip.current = 1 }
        else { flip.first = source; flip.current = 0 }
    }
}
