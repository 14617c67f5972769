// The movie screen: the picture card, the title, the timeline row and the controls, one centred
// column over the window's backdrop. Everything shown comes from the model; its `videoSlot` is
// where the window puts the player's video item.
import QtQuick
import QtQuick.Controls.Basic
import Telvane.Movie 1.0

Item {
    id: screen
    required property MovieScreenModel model
    readonly property alias videoSlot: still.videoSlot
    readonly property alias routeMenu: airplay.menu
    // Full screen: the picture fills the screen and the title, timeline and controls lie over
    // its foot, hidden while the movie plays and the pointer rests.
    property bool fullScreen: false
    signal fullScreenToggled()
    readonly property bool controlsShown: !fullScreen || !model.isPlaying || pointerMoved.running
        || model.scrubbing || airplay.menu.visible || mediaMenu.menuVisible

    onWidthChanged: model.screenWidth = width
    onHeightChanged: model.screenHeight = height
    Component.onCompleted: { model.screenWidth = width; model.screenHeight = height }

    readonly property color secondary: Qt.rgba(1, 1, 1, 0.55)
    readonly property color primary: Qt.rgba(1, 1, 1, 0.9)
    readonly property real columnWidth: Math.max(0, width - 64)
    readonly property real contentHeight: model.boxHeight + 24 + title.height + 10 + 24 + 16 + 40
    readonly property real controlsHeight: title.height + 10 + 24 + 16 + 40

    Timer { id: pointerMoved; interval: 2500 }
    HoverHandler {
        // Hover is delivered again as the picture changes under a pointer at rest: only a move counts.
        property point last
        onPointChanged: {
            const at = point.position
            if (Math.abs(at.x - last.x) + Math.abs(at.y - last.y) < 2)
                return
            last = at
            pointerMoved.restart()
        }
        cursorShape: screen.controlsShown ? Qt.ArrowCursor : Qt.BlankCursor
    }

    Still {
        id: still
        objectName: "still"
        model: screen.model
        fullScreen: screen.fullScreen
        x: screen.fullScreen ? 0 : column.x
        y: screen.fullScreen ? 0 : column.y
        width: screen.fullScreen ? screen.width : column.width
        height: screen.fullScreen ? screen.height : screen.model.boxHeight
        onDoubleClicked: screen.fullScreenToggled()
    }
    // The controls' ground in full screen, so they read over any picture.
    Rectangle {
        objectName: "controlsShade"
        anchors.bottom: parent.bottom
        width: parent.width
        height: screen.controlsHeight + 120
        visible: screen.fullScreen
        opacity: column.opacity
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.8) }
        }
    }

    Column {
        id: column
        objectName: "controlsColumn"
        x: 32
        width: screen.columnWidth
        // Flexible space above and below, at least 32 points each; at the foot in full screen.
        y: screen.fullScreen ? screen.height - screen.controlsHeight - 40
                             : Math.max(32, (screen.height - screen.contentHeight) / 2)
        opacity: screen.controlsShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }

        // The card's place; the card itself lies outside the column so it can fill the screen.
        Item { width: 1; height: screen.fullScreen ? 0 : screen.model.boxHeight + 24 }
        CrossFadeText {
            id: title
            objectName: "title"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(560, parent.width)
            height: implicitHeight
            text: screen.model.title
            elide: Text.ElideMiddle
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.92)
        }
        Item { width: 1; height: 10 }
        Item {
            id: timelineRow
            objectName: "timelineRow"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(440, parent.width)
            height: 24
            readonly property string kind: screen.model.rowKind

            Text {
                objectName: "stageText"
                anchors.fill: parent
                // Mode changes cross-fade the rows with the screen's spring.
                opacity: timelineRow.kind === "stage" ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { Spring {} }
                text: screen.model.rowStage
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                font.pixelSize: 11
                color: screen.secondary
            }
            // After Cancel Preparing: starting again (from the beginning) is a button of its own.
            Row {
                objectName: "cancelledRow"
                anchors.centerIn: parent
                spacing: 10
                visible: screen.model.preparationCancelled
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Preparing was cancelled."
                    font.pixelSize: 11
                    color: screen.secondary
                }
                PanelButton {
                    objectName: "prepareAgainButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 22
                    text: "Prepare Again"
                    enabled: screen.model.canPlayAction
                    onClicked: screen.model.clickPlay()
                }
            }
            TrackRow {
                id: track
                objectName: "track"
                anchors.fill: parent
                // Mode changes cross-fade the rows with the screen's spring.
                opacity: timelineRow.kind === "track" ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { Spring {} }
                fraction: screen.model.rowFraction
                dim: screen.model.rowDim
                leading: screen.model.rowLeading
                trailing: screen.model.rowTrailing
                HoverHandler { id: trackHover }
                HelpTip { text: screen.model.mode === "preparing" ? screen.model.rowStage : ""; shown: trackHover.hovered }
            }
            Item {
                id: scrubber
                objectName: "scrubber"
                anchors.fill: parent
                // Mode changes cross-fade the rows with the screen's spring.
                opacity: timelineRow.kind === "scrubber" ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { Spring {} }
                readonly property color textColor: screen.model.scrubEmphasized ? screen.primary : screen.secondary
                Text {
                    objectName: "scrubLeading"
                    width: 56
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: screen.model.scrubLeading
                    color: scrubber.textColor
                    font.pixelSize: 11
                }
                Timeline {
                    id: timeline
                    objectName: "timeline"
                    x: 66
                    width: parent.width - 132
                    height: 24
                    model: screen.model
                    trackHeight: 5
                    bubbleWidth: 160
                }
                Text {
                    objectName: "scrubTrailing"
                    x: parent.width - 56
                    width: 56
                    anchors.verticalCenter: parent.verticalCenter
                    text: screen.model.scrubTrailing
                    color: scrubber.textColor
                    font.pixelSize: 11
                    HoverHandler { id: endsHover }
                    HelpTip { text: screen.model.scrubHelp; shown: endsHover.hovered }
                }
            }
        }
        Item { width: 1; height: 16 }
        Item {
            id: controls
            objectName: "controls"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(440, parent.width)
            height: 40

            Row {
                anchors.centerIn: parent
                spacing: 28
                IconButton {
                    objectName: "backButton"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "backward.fill"
                    symbolSize: 22
                    implicitWidth: 36; implicitHeight: 36
                    tint: enabled ? screen.primary : Qt.rgba(1, 1, 1, 0.25)
                    enabled: screen.model.canControlPlayback
                    help: "Back 10 seconds (\u2190)"
                    onClicked: screen.model.skip(-10)
                }
                AbstractButton {
                    id: play
                    objectName: "playButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 40; implicitHeight: 40
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    enabled: screen.model.canPlayAction
                    onClicked: screen.model.clickPlay()
                    background: Rectangle {
                        radius: width / 2
                        color: "white"
                        opacity: play.enabled && play.pressed ? 0.16 : play.enabled && play.hovered ? 0.08 : 0
                    }
                    contentItem: Item {
                        // The symbol swaps with a short scale-and-fade, the spinner takes its place.
                        Icon {
                            id: playIcon
                            objectName: "playSymbol"
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: symbol === "play.fill" ? 2 : 0
                            size: 30
                            symbol: screen.model.playSymbol
                            color: play.enabled ? "white" : Qt.rgba(1, 1, 1, 0.3)
                            opacity: screen.model.playSpinner ? 0 : 1
                            Behavior on opacity { Spring {} }
                            Behavior on symbol {
                                SequentialAnimation {
                                    NumberAnimation { target: playIcon; property: "scale"; to: 0.6; duration: 90 }
                                    PropertyAction {}
                                    NumberAnimation { target: playIcon; property: "scale"; to: 1; duration: 220; easing.type: Easing.OutBack }
                                }
                            }
                        }
                        Spinner {
                            objectName: "playSpinner"
                            anchors.centerIn: parent
                            opacity: screen.model.playSpinner ? 1 : 0
                            visible: opacity > 0
                            Behavior on opacity { Spring {} }
                        }
                    }
                    HelpTip { text: screen.model.playHelp; shown: play.hovered }
                }
                IconButton {
                    objectName: "forwardButton"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "forward.fill"
                    symbolSize: 22
                    implicitWidth: 36; implicitHeight: 36
                    tint: enabled ? screen.primary : Qt.rgba(1, 1, 1, 0.25)
                    enabled: screen.model.canControlPlayback
                    help: "Forward 10 seconds (\u2192)"
                    onClicked: screen.model.skip(10)
                }
            }
            Item {
                width: 56; height: parent.height
                AirPlayButton {
                    id: airplay
                    anchors.centerIn: parent
                    model: screen.model
                }
            }
            Item {
                x: parent.width - 56
                width: 56; height: parent.height
                MediaMenu {
                    id: mediaMenu
                    anchors.centerIn: parent
                    model: screen.model
                }
            }
        }
    }
}
