// The movie screen's place in the window: the picture card, the title and the line under it,
// laid out as the full screen will be. Until that screen is built it shows the title and what
// the window is doing.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: screen
    required property var model

    // The card box: as wide as the window allows, at most 300 high.
    readonly property real boxWidth: Math.max(width - 64, 200)
    readonly property real boxHeight: Math.max(Math.min(height - 206, 300), 110)
    readonly property real ratio: poster.status === Image.Ready && poster.implicitHeight > 0
        ? poster.implicitWidth / poster.implicitHeight : 16 / 9
    readonly property real cardWidth: Math.min(boxWidth, boxHeight * ratio)
    readonly property real cardHeight: cardWidth / ratio

    Column {
        anchors.centerIn: parent
        width: parent.width - 64

        Item {
            width: parent.width
            height: screen.boxHeight
            DropShadow {
                anchors.fill: card
                source: card
                radius: 24
                samples: 49
                verticalOffset: 12
                color: Qt.rgba(0, 0, 0, 0.55)
            }
            Rectangle {
                id: card
                objectName: "card"
                width: screen.cardWidth
                height: screen.cardHeight
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                radius: 12
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.12) }
                    GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0.04) }
                }
                Image {
                    id: poster
                    anchors.fill: parent
                    source: screen.model.poster
                    fillMode: Image.PreserveAspectCrop
                    visible: false
                }
                Rectangle {
                    id: mask
                    anchors.fill: parent
                    radius: 12
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: poster
                    maskSource: mask
                    visible: poster.status === Image.Ready
                }
                Image {
                    anchors.centerIn: parent
                    visible: poster.status !== Image.Ready
                    source: "../icons/film.svg"
                    sourceSize: Qt.size(40, 40)
                    opacity: 0.36
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.1)
                }
            }
        }
        Item { width: 1; height: 24 }
        Text {
            objectName: "movieTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 560, parent.width)
            text: screen.model.movieTitle
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.primary
            font.pixelSize: Theme.title2Size
            font.weight: Font.DemiBold
        }
        Item { width: 1; height: 10 }
        Text {
            objectName: "phaseText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 440)
            height: 24
            text: screen.model.phaseText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        // The controls row's place.
        Item { width: 1; height: 16 + 40 }
    }
}
