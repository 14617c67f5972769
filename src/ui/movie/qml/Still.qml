// The picture card: the poster (or scrub preview), the live video in its slot, a film symbol
// without either, and the hover glyph when a click does something.
import QtQuick
import Qt5Compat.GraphicalEffects
import Telvane.Movie 1.0

Item {
    id: still
    property MovieScreenModel model
    // The integration parents the player's video item here.
    readonly property alias videoSlot: slot
    readonly property bool hovering: hover.hovered
    readonly property bool clickable: model.stillClickable
    readonly property bool showsGlyph: model.glyph !== "" && clickable && !model.hidesGlyph
    // Full screen: the card is the whole screen, square and without its frame.
    property bool fullScreen: false
    // A double click on the picture (full screen in and out).
    signal doubleClicked()

    Item {
        id: card
        objectName: "card"
        width: still.fullScreen ? still.width : still.model.cardWidth
        height: still.fullScreen ? still.height : still.model.cardHeight
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        scale: still.hovering && still.clickable && !still.fullScreen ? 1.02 : 1
        Behavior on scale { NumberAnimation { duration: 450; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.35, 0.8, 0.0, 1.0, 1, 1] } }

        RectangularGlow {
            visible: !still.fullScreen
            anchors.fill: parent
            anchors.topMargin: 12; anchors.bottomMargin: -12
            glowRadius: 24
            spread: 0.05
            cornerRadius: 36
            color: Qt.rgba(0, 0, 0, 0.55)
        }
        Item {
            id: content
            anchors.fill: parent
            layer.enabled: !still.fullScreen
            layer.effect: OpacityMask { maskSource: Rectangle { width: content.width; height: content.height; radius: 12 } }
            Rectangle {
                anchors.fill: parent
                visible: !still.fullScreen
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.12) }
                    GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.04) }
                }
            }
            Item {
                id: slot
                objectName: "videoSlot"
                anchors.fill: parent
                visible: still.model.hasPlayer
            }
            // Two layers so a new picture cross-fades over the old one; both stay invisible while
            // the live frame shows.
            Item {
                id: pictures
                anchors.fill: parent
                opacity: still.model.live ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.3, 0.55, 0.05, 1.0, 1, 1] } }
            PictureItem {
                id: pictureA
                objectName: "poster"
                anchors.fill: parent
                fill: true
                opacity: 0
            }
            PictureItem {
                id: pictureB
                anchors.fill: parent
                fill: true
                opacity: 0
            }
            }
            property bool frontIsA: true
            function showPicture() {
                const front = frontIsA ? pictureB : pictureA
                const back = frontIsA ? pictureA : pictureB
                front.image = still.model.picture
                frontIsA = !frontIsA
                fadeIn.target = front
                fadeOut.target = back
                pictureFade.restart()
            }
            Connections {
                target: still.model
                function onPictureChanged() { content.showPicture() }
            }
            Component.onCompleted: showPicture()
            ParallelAnimation {
                id: pictureFade
                NumberAnimation { id: fadeIn; property: "opacity"; to: 1; duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.3, 0.55, 0.05, 1.0, 1, 1] }
                NumberAnimation { id: fadeOut; property: "opacity"; to: 0; duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.3, 0.55, 0.05, 1.0, 1, 1] }
            }
            Icon {
                anchors.centerIn: parent
                symbol: "film"
                size: 34
                color: Qt.rgba(1, 1, 1, 0.28)
                opacity: !still.model.hasPicture && !still.model.live ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.3, 0.55, 0.05, 1.0, 1, 1] } }
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: !still.fullScreen
            radius: 12
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 0.1)
            border.width: 1
        }
        Rectangle {
            objectName: "glyph"
            anchors.centerIn: parent
            width: 68; height: 68
            radius: 34
            color: Qt.rgba(0.12, 0.12, 0.14, 0.55)
            border.color: Qt.rgba(1, 1, 1, 0.14)
            border.width: 1
            // Full screen has the controls at its foot and keeps the picture clear.
            visible: still.showsGlyph && !still.fullScreen
            opacity: still.hovering ? 1 : 0
            scale: still.hovering ? 1 : 0.85
            Behavior on opacity { NumberAnimation { duration: 450; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.35, 0.8, 0.0, 1.0, 1, 1] } }
            Behavior on scale { NumberAnimation { duration: 450; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.35, 0.8, 0.0, 1.0, 1, 1] } }
            Icon {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: symbol === "play.fill" ? 2 : 0
                symbol: still.model.glyph
                size: 28
            }
        }
        HoverHandler { id: hover }
        // Pausing and playing wait out a double click, which goes full screen instead; the
        // other actions (resume, play again) answer the first click and ignore a second.
        TapHandler {
            readonly property bool toggles: still.model.mode === "local" || still.model.mode === "remote"
            onTapped: {
                if (tapCount !== 1 || !still.clickable)
                    return
                if (toggles)
                    singleClick.restart()
                else
                    still.model.clickStill()
            }
            onDoubleTapped: {
                singleClick.stop()
                still.doubleClicked()
            }
        }
        Timer {
            id: singleClick
            interval: Qt.styleHints.mouseDoubleClickInterval
            onTriggered: if (still.clickable) still.model.clickStill()
        }
    }
}
