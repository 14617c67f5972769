// The window's own open dialogs, shown where no desktop portal answers: one for movie files, one
// for folders (a dialog cannot offer both). They start where the last one was left and hand
// what is chosen to the chooser.
import QtQuick

Item {
    id: dialogs
    property var chooser

    function pick(folder) {
        (folder ? folderDialog : movieDialog).open()
    }

    OpenDialog {
        id: movieDialog
        objectName: "movieDialog"
        title: "Choose a movie"
        chooser: dialogs.chooser
        startFolder: dialogs.chooser ? dialogs.chooser.startFolder : ""
        nameFilters: dialogs.chooser ? dialogs.chooser.movieFilters : []
        onChosen: (url) => dialogs.chooser.choose(url)
    }
    OpenDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: "Choose a movie folder"
        chooser: dialogs.chooser
        folderMode: true
        startFolder: dialogs.chooser ? dialogs.chooser.startFolder : ""
        onChosen: (url) => dialogs.chooser.choose(url)
    }
}
