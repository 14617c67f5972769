// One movie window: the menu bar with its keys, the dialogs and the content for the window's
// Session, all read from and sent to `model` (a WindowModel).
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    required property var model
    // The Help menu's update item (an UpdateMenu); it has no item without a checker.
    property var updates: null
    // The open dialogs' chooser (a FileChooser): it asks for the window's own only without a portal.
    property var chooser: null
    // The movie screen is built on its first showing; the window's C++ side then ties it in.
    signal movieScreenLoaded()

    readonly property bool fullScreen: visibility === Window.FullScreen
    // Leaving full screen goes back to a maximised window when it was one.
    property bool wasMaximized: false
    function toggleFullScreen() {
        if (fullScreen) {
            leaveFullScreen()
            return
        }
        wasMaximized = visibility === Window.Maximized
        showFullScreen()
    }
    function leaveFullScreen() {
        if (!fullScreen)
            return
        if (wasMaximized)
            showMaximized()
        else
            showNormal()
    }

    width: 640
    height: 460 + menuBar.implicitHeight
    minimumWidth: 520
    minimumHeight: 400 + menuBar.implicitHeight
    title: model.title
    color: "#141416"
    // Qt Quick Controls take their colours from here, popups and dialogs included.
    palette.window: "#1c1c1f"
    palette.windowText: "#f2f2f7"
    palette.base: "#232327"
    palette.alternateBase: "#2a2a2e"
    palette.text: "#f2f2f7"
    palette.button: "#303035"
    palette.buttonText: "#f2f2f7"
    palette.brightText: "#ffffff"
    palette.highlight: Theme.accent
    palette.highlightedText: "#ffffff"
    palette.light: "#3a3a40"
    palette.midlight: "#333338"
    palette.mid: "#2a2a2e"
    palette.dark: "#18181a"
    palette.shadow: "#000000"
    palette.placeholderText: "#8e8e93"
    palette.toolTipBase: "#2c2c30"
    palette.toolTipText: "#f2f2f7"
    palette.disabled.windowText: "#6e6e73"
    palette.disabled.text: "#6e6e73"
    palette.disabled.buttonText: "#6e6e73"

    // Window-wide keys; the menu items show and share them.
    Action { id: newWindowAction; text: "New Window"; shortcut: StandardKey.New; onTriggered: model.newWindow() }
    Action { id: openAction; text: "Open Movie…"; shortcut: StandardKey.Open; onTriggered: model.chooseMovie() }
    Action { id: openFolderAction; text: "Open Folder…"; onTriggered: model.chooseFolder() }
    Action {
        id: revealAction; text: "Show Prepared Movie in File Manager"; shortcut: "Ctrl+Shift+R"
        enabled: model.revealEnabled; onTriggered: model.reveal()
    }
    Action { id: closeAction; text: "Close Window"; shortcut: StandardKey.Close; onTriggered: window.close() }
    Action { id: quitAction; text: "Quit"; shortcut: StandardKey.Quit; onTriggered: Qt.quit() }
    Action {
        id: playAction; text: model.playTitle; shortcut: "Space"
        enabled: model.playEnabled; onTriggered: model.playPause()
    }
    Action { id: startOverAction; text: "Start Over"; enabled: model.startOverEnabled; onTriggered: model.startOver() }
    Action {
        id: cancelAction; text: "Cancel Preparing"; shortcut: "Ctrl+."
        enabled: model.cancelEnabled; onTriggered: model.cancelPreparing()
    }
    Action { id: back10Action; text: "Back 10 Seconds"; shortcut: "Left"; enabled: model.skipEnabled; onTriggered: model.skip(-10) }
    Action { id: forward10Action; text: "Forward 10 Seconds"; shortcut: "Right"; enabled: model.skipEnabled; onTriggered: model.skip(10) }
    Action { id: back60Action; text: "Back 1 Minute"; shortcut: "Shift+Left"; enabled: model.skipEnabled; onTriggered: model.skip(-60) }
    Action { id: forward60Action; text: "Forward 1 Minute"; shortcut: "Shift+Right"; enabled: model.skipEnabled; onTriggered: model.skip(60) }
    Action {
        id: fullScreenAction; text: window.fullScreen ? "Exit Full Screen" : "Full Screen"; shortcut: "F11"
        onTriggered: window.toggleFullScreen()
    }
    // Escape leaves full screen; an open menu or dialog takes it first and only closes.
    Shortcut {
        sequence: "Escape"
        enabled: window.fullScreen && !window.popupOpen
        onActivated: window.leaveFullScreen()
    }
    readonly property bool popupOpen: {
        const popups = window.overlay ? window.overlay.children : []
        for (let i = 0; i < popups.length; ++i)
            if (popups[i].visible)
                return true
        return false
    }
    Action { id: showLogAction; text: "Show Log File"; onTriggered: model.showLogFile() }
    Action {
        id: checkUpdatesAction; text: "Check for Updates…"
        enabled: window.updates ? window.updates.enabled : false
        onTriggered: window.updates.check()
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        id: bar
        // Full screen is the picture's alone.
        visible: !window.fullScreen
        readonly property bool menuOpen: fileMenu.opened || playbackMenu.opened || helpMenu.opened
        // Qt 6.4's bar keeps a menu "open" that Escape closed while the pointer was on its
        // title, and the next click then closes instead of opening. Its titles therefore take
        // no hover of their own; moving along the bar with a menu open is done here.
        delegate: MenuBarItem {
            id: title
            hoverEnabled: false
            HoverHandler {
                onHoveredChanged: if (hovered && bar.menuOpen && !title.highlighted) title.triggered()
            }
        }
        FittedMenu {
            id: fileMenu
            objectName: "fileMenu"
            title: "&File"
            MenuEntry { action: newWindowAction; keys: "Ctrl+N" }
            MenuEntry { action: openAction; keys: "Ctrl+O" }
            MenuEntry { action: openFolderAction }
            MenuSeparator {}
            MenuEntry { action: revealAction; keys: "Ctrl+Shift+R" }
            MenuSeparator {}
            MenuEntry { action: closeAction; keys: "Ctrl+W" }
            MenuEntry { action: quitAction; keys: "Ctrl+Q" }
        }
        FittedMenu {
            id: playbackMenu
            objectName: "playbackMenu"
            title: "&Playback"
            MenuEntry { action: playAction; keys: "Space" }
            MenuEntry { action: startOverAction }
            MenuEntry { action: cancelAction; keys: "Ctrl+." }
            MenuSeparator {}
            MenuEntry { action: back10Action; keys: "←" }
            MenuEntry { action: forward10Action; keys: "→" }
            MenuEntry { action: back60Action; keys: "Shift+←" }
            MenuEntry { action: forward60Action; keys: "Shift+→" }
            MenuSeparator {}
            MenuEntry { action: fullScreenAction; keys: "F11" }
        }
        FittedMenu {
            id: helpMenu
            objectName: "helpMenu"
            title: "&Help"
            MenuEntry { id: updateEntry; objectName: "checkForUpdatesItem"; action: checkUpdatesAction }
            MenuEntry { action: showLogAction }
        }
    }

    // A development build has no checker, and so no item.
    Component.onCompleted: {
        if (!updates || !updates.available)
            helpMenu.removeItem(updateEntry)
    }
    // The update dialog is built when a check first has a result to show.
    Loader {
        id: updateDialog
        anchors.fill: parent
        active: false
        sourceComponent: Item {
            readonly property alias dialog: dialog
            UpdateDialog {
                id: dialog
                updates: window.updates
            }
        }
    }
    Connections {
        target: window.updates
        function onResultReady() {
            updateDialog.active = true
            updateDialog.item.dialog.open()
        }
    }

    ContentView {
        objectName: "content"
        anchors.fill: parent
        model: window.model
        fullScreen: window.fullScreen
        onFullScreenToggled: window.toggleFullScreen()
        onMovieScreenLoaded: window.movieScreenLoaded()
    }
    UpdateBanner {
        anchors.top: parent.top
        width: parent.width
        updates: window.updates
    }

    // The dialogs (and their module) are loaded when first asked for: most windows never
    // show one, and the window comes up sooner without them.
    Loader {
        id: dialogs
        active: false
        source: "MovieDialogs.qml"
        onLoaded: item.chooser = window.chooser
    }
    Connections {
        target: window.chooser
        function onFallbackRequested(folder) {
            dialogs.active = true
            dialogs.item.pick(folder)
        }
    }
}
