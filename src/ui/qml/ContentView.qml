// The whole content of a window, back to front: the backdrop (glass when empty, else black),
// the blurred poster, exactly one screen, and the drop highlight while a drag is over it.
import QtQuick
import "qrc:/telvane/movie/qml" as Movie

Item {
    id: content
    required property var model
    property bool isTargeted: false
    // The window is full screen; the movie screen asks for it in and out with a double click.
    property bool fullScreen: false
    signal fullScreenToggled()
    // The movie screen has been built (on its first showing).
    signal movieScreenLoaded()
    readonly property bool empty: model.screen === "start"

    WindowGlass {
        anchors.fill: parent
        opacity: content.empty ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
    }
    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: content.empty ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
    }
    Backdrop {
        anchors.fill: parent
        source: content.empty ? "" : content.model.poster
    }

    ScreenSlot {
        objectName: "startScreen"
        anchors.fill: parent
        shown: content.model.screen === "start"
        EmptyState {
            anchors.fill: parent
            toolsMissing: content.model.toolsMissing
            installCommand: content.model.installCommand
            onChoose: content.model.chooseMovie()
            onCopy: content.model.copyInstallCommand()
        }
    }
    ScreenSlot {
        objectName: "failedScreen"
        anchors.fill: parent
        shown: content.model.screen === "failed"
        Loader {
            anchors.fill: parent
            active: false
            readonly property bool wanted: content.model.screen === "failed"
            onWantedChanged: if (wanted) active = true
            Component.onCompleted: if (wanted) active = true
            sourceComponent: FailedView {
                message: content.model.failureMessage
                details: content.model.failureDetails
                offersTranscode: content.model.offersTranscode
                toolsMissing: content.model.toolsMissing
                onChoose: content.model.chooseMovie()
                onTranscode: content.model.transcode()
                onCopyInstallCommand: content.model.copyInstallCommand()
            }
        }
    }
    ScreenSlot {
        objectName: "movieScreen"
        anchors.fill: parent
        shown: content.model.screen === "movie"
        // Built when first shown: an empty window never needs it, and it is the largest screen.
        Loader {
            anchors.fill: parent
            active: false
            readonly property bool wanted: content.model.screen === "movie"
            onWantedChanged: if (wanted) active = true
            Component.onCompleted: if (wanted) active = true
            onLoaded: content.movieScreenLoaded()
            sourceComponent: Movie.MovieScreen {
                objectName: "movieContent"
                model: content.model.movie
                fullScreen: content.fullScreen
                onFullScreenToggled: content.fullScreenToggled()
            }
        }
    }

    // A refused drop says why over the screen that stays; it goes by itself after a while.
    Rectangle {
        id: notice
        objectName: "notice"
        readonly property string text: content.model.notice
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 14
        width: Math.min(parent.width - 40, noticeText.implicitWidth + 40)
        height: noticeText.height + 20
        radius: 10
        color: Qt.rgba(0.09, 0.09, 0.1, 0.95)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        opacity: text !== "" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        onTextChanged: if (text !== "") noticeTimer.restart()
        Text {
            id: noticeText
            objectName: "noticeText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, notice.parent.width - 80)
            text: notice.text
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.primary
            font.pixelSize: Theme.calloutSize
        }
        MouseArea {
            anchors.fill: parent
            onClicked: content.model.dismissNotice()
        }
        Timer {
            id: noticeTimer
            interval: 8000
            onTriggered: content.model.dismissNotice()
        }
    }

    DropOverlay {
        objectName: "dropOverlay"
        anchors.fill: parent
        opacity: content.isTargeted ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }

    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false
                return
            }
            content.isTargeted = true
        }
        onExited: content.isTargeted = false
        onDropped: drop => {
            content.isTargeted = false
            if (drop.hasUrls && content.model.dropUrls(drop.urls))
                drop.acceptProposedAction()
            else
                drop.accepted = false
        }
    }
}
