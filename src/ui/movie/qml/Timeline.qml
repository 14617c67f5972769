// The scrubbing bar: track, played part, knob, and the preview bubble with the strip's thumbnail.
// Hover shows the bubble; a drag scrubs (one eighth of the speed while Shift or Alt is held: many
// window managers take Alt+drag for moving the window) and seeks once when it ends. The
// arithmetic is the model's.
import QtQuick
import Qt5Compat.GraphicalEffects
import Telvane.Movie 1.0

Item {
    id: timeline
    property MovieScreenModel model
    property real trackHeight: 5
    property real bubbleWidth: 160
    implicitHeight: 24
    onWidthChanged: if (model) model.timelineWidth = width
    Component.onCompleted: if (model) model.timelineWidth = width

    readonly property real edge: model ? model.playedEdge : 0
    readonly property bool highlighted: model ? model.highlighted : false

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: timeline.trackHeight
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.22)
    }
    // While the movie plays as it is being prepared: the stretches of it that are encoded.
    Repeater {
        objectName: "encoded"
        model: timeline.model ? timeline.model.liveStretches : []
        Rectangle {
            objectName: "encoded" + index
            x: timeline.width * modelData.from
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(timeline.width * (modelData.to - modelData.from), 2)
            height: timeline.trackHeight
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.42)
        }
    }
    Rectangle {
        objectName: "played"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(timeline.edge, timeline.trackHeight)
        height: timeline.trackHeight
        radius: height / 2
        color: "white"
    }
    Item {
        id: knob
        objectName: "knob"
        width: 13; height: 13
        x: timeline.edge - 6.5
        anchors.verticalCenter: parent.verticalCenter
        scale: timeline.highlighted ? 1 : 0.4
        opacity: timeline.highlighted ? 1 : 0
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 1; anchors.bottomMargin: -1
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.35)
        }
        Rectangle { anchors.fill: parent; radius: width / 2; color: "white" }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        property real startX: 0
        function fine(mouse) { return (mouse.modifiers & (Qt.ShiftModifier | Qt.AltModifier)) !== 0 }
        onPressed: (mouse) => { startX = mouse.x; timeline.model.timelineDrag(startX, mouse.x, fine(mouse)) }
        onPositionChanged: (mouse) => {
            if (pressed)
                timeline.model.timelineDrag(startX, mouse.x, fine(mouse))
            else
                timeline.model.timelineHover(mouse.x)
        }
        onReleased: timeline.model.timelineDragEnd()
        onCanceled: timeline.model.timelineDragEnd()
        onEntered: timeline.model.timelineHover(mouseX)
        onExited: if (!pressed) timeline.model.timelineLeave()
    }
    // The hint as the tests read it (a tooltip is a popup, not an item of the window).
    readonly property alias hint: tip.text
    readonly property bool hintShown: tip.visible
    HelpTip {
        id: tip
        // Below the bar: above it are the bubble and the title.
        y: timeline.height + 6
        text: qsTr("Drag to scrub · hold Shift to scrub finely")
        shown: pointer.containsMouse && !pointer.pressed
    }

    Item {
        id: bubble
        objectName: "bubble"
        width: timeline.bubbleWidth
        height: column.height
        x: (timeline.model ? timeline.model.bubbleX : 0) - timeline.bubbleWidth * 0.5
        y: timeline.height - 30 - height
        opacity: timeline.model && timeline.model.bubbleVisible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }

        RectangularGlow {
            anchors.fill: column
            anchors.topMargin: 4; anchors.bottomMargin: -4
            glowRadius: 10
            spread: 0
            cornerRadius: 16
            color: Qt.rgba(0, 0, 0, 0.35)
        }
        Column {
            id: column
            width: parent.width
            spacing: 5
            Item {
                id: frame
                visible: timeline.model && timeline.model.bubbleHasImage
                width: timeline.bubbleWidth
                readonly property real ratio: thumbnail.image.width > 0 ? thumbnail.image.height / thumbnail.image.width : 9 / 16
                height: visible ? timeline.bubbleWidth * ratio : 0
                PictureItem {
                    id: thumbnail
                    objectName: "bubbleThumbnail"
                    anchors.fill: parent
                    image: timeline.model ? timeline.model.bubbleImage : undefined
                    fill: false
                    radius: 6
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: "transparent"
                    border.color: Qt.rgba(1, 1, 1, 0.15)
                    border.width: 1
                }
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: timeText.implicitWidth + 14
                height: timeText.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(0.16, 0.16, 0.18, 0.82)
                border.color: Qt.rgba(1, 1, 1, 0.12)
                border.width: 1
                Text {
                    id: timeText
                    objectName: "bubbleTime"
                    anchors.centerIn: parent
                    text: timeline.model ? timeline.model.bubbleTime : ""
                    color: Qt.rgba(1, 1, 1, 0.9)
                    font.pixelSize: 11
                    font.weight: Font.Medium
                }
            }
        }
    }
}
