// The window's own open dialog, for a movie file or a folder: a path field that takes a typed
// path, the folder's entries, named filters that match either letter case, Cancel and Open.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

Dialog {
    id: dialog
    property var chooser  // a FileChooser: what a typed path means
    property bool folderMode: false
    property url startFolder
    // "Movies (*.mkv *.mp4)": the name is shown, the globs inside the brackets filter.
    property var nameFilters: []
    signal chosen(url url)

    parent: Overlay.overlay
    modal: true
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 40 : 560)
    height: Math.min(420, parent ? parent.height - 40 : 420)
    padding: 16

    function globs(filter) {
        let open = filter.indexOf("(")
        return open < 0 ? ["*"] : filter.slice(open + 1, filter.lastIndexOf(")")).split(" ")
    }
    function localPath(address) {
        let text = address.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.slice(7)) : text
    }
    function go(address) {
        files.folder = address
        pathField.text = localPath(address)
        list.currentIndex = -1
    }
    // Return in the path field: a folder is entered; a file (or, for folders, the folder) is chosen.
    function openTyped() {
        if (pathField.text.trim() === "" || !chooser)
            return
        let address = chooser.typedUrl(pathField.text, files.folder)
        if (chooser.isFolder(address) && !(dialog.folderMode && address.toString() === files.folder.toString()))
            go(address)
        else
            finish(address)
    }
    function finish(address) {
        dialog.chosen(address)
        dialog.close()
    }
    // Return or a double click on an entry: a folder is entered, a file chosen.
    function enterCurrent() {
        if (list.currentIndex < 0)
            return
        let entry = files.get(list.currentIndex, "fileUrl")
        if (files.get(list.currentIndex, "fileIsDir"))
            go(entry)
        else
            finish(entry)
    }
    // Open: the selected entry; for folders, the selected one or the one shown.
    function openCurrent() {
        if (list.currentIndex >= 0 && dialog.folderMode)
            finish(files.get(list.currentIndex, "fileUrl"))
        else if (list.currentIndex >= 0)
            enterCurrent()
        else if (dialog.folderMode)
            finish(files.folder)
        else
            openTyped()
    }
    // "Movies (*.mkv *.mp4 *.m4v …)": the name and the first few patterns fit the box.
    function shortFilter(filter) {
        let parts = filter.split(" ")
        return parts.length > 4 ? parts.slice(0, 4).join(" ") + " …)" : filter
    }

    onAboutToShow: go(startFolder)
    // The path can be typed straight away.
    onOpened: { pathField.forceActiveFocus(); pathField.selectAll() }

    header: Pane {
        padding: 16
        bottomPadding: 8
        background: Rectangle { color: "#232327" }
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 10
            Label {
                Layout.fillWidth: true
                text: dialog.title
                font.bold: true
                font.pixelSize: 15
                color: Theme.primary
                horizontalAlignment: Text.AlignHCenter
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "upButton"
                    text: "Up"
                    enabled: localPath(files.folder) !== "/"
                    onClicked: dialog.go(files.parentFolder)
                }
                TextField {
                    id: pathField
                    objectName: "pathField"
                    Layout.fillWidth: true
                    color: Theme.primary
                    selectByMouse: true
                    placeholderText: "Type a path and press Return"
                    onAccepted: dialog.openTyped()
                }
            }
        }
    }

    contentItem: ListView {
        id: list
        objectName: "entries"
        clip: true
        focus: true
        currentIndex: -1
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        model: FolderListModel {
            id: files
            showDirsFirst: true
            showFiles: !dialog.folderMode
            showDotAndDotDot: false
            caseSensitive: false
            sortCaseSensitive: false
            nameFilters: dialog.folderMode ? [] : dialog.globs(filterBox.currentText)
        }
        delegate: ItemDelegate {
            required property int index
            required property string fileName
            required property bool fileIsDir
            width: ListView.view.width
            highlighted: ListView.isCurrentItem
            text: (fileIsDir ? "▸  " : "    ") + fileName
            onClicked: list.currentIndex = index
            onDoubleClicked: { list.currentIndex = index; dialog.enterCurrent() }
        }
        Keys.onReturnPressed: dialog.enterCurrent()
        Label {
            anchors.centerIn: parent
            visible: files.status === FolderListModel.Ready && files.count === 0
            text: dialog.folderMode ? "No folders here" : "No movies here"
            color: Theme.tertiary
        }
    }

    footer: Pane {
        padding: 12
        background: Rectangle { color: "#232327" }
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8
            Label {
                text: "Show"
                visible: !dialog.folderMode
                color: Theme.secondary
            }
            ComboBox {
                id: filterBox
                objectName: "filterBox"
                visible: !dialog.folderMode
                Layout.fillWidth: true
                model: dialog.nameFilters
                displayText: dialog.shortFilter(currentText)
            }
            Item { Layout.fillWidth: dialog.folderMode }
            Button {
                text: "Cancel"
                onClicked: dialog.reject()
            }
            Button {
                objectName: "openButton"
                text: "Open"
                highlighted: true
                onClicked: dialog.openCurrent()
            }
        }
    }
}
