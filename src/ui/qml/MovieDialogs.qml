// The open dialogs of a window: one for movie files, one for folders (a dialog cannot offer
// both). What is chosen goes to the window's model.
import QtQuick
import QtQuick.Dialogs

Item {
    id: dialogs
    property var model

    function pick(folder) {
        if (folder)
            folderDialog.open()
        else
            movieDialog.open()
    }

    FileDialog {
        id: movieDialog
        objectName: "movieDialog"
        title: "Choose a movie"
        fileMode: FileDialog.OpenFile
        currentFolder: dialogs.model ? dialogs.model.videosFolder : ""
        // Both letter cases: the dialogs match names case-sensitively.
        nameFilters: ["Movies (*.[mM][kK][vV] *.[mM][pP]4 *.[mM]4[vV] *.[mM][oO][vV] *.[aA][vV][iI] *.[wW][eE][bB][mM] *.[wW][mM][vV] *.[tT][sS] *.[mM]2[tT][sS] *.[mM][tT][sS] *.[fF][lL][vV] *.[mM][pP][gG] *.[mM][pP][eE][gG] *.[vV][oO][bB] *.[oO][gG][vV] *.3[gG][pP])", "All files (*)"]
        onAccepted: dialogs.model.openUrl(selectedFile)
    }
    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: "Choose a movie folder"
        currentFolder: dialogs.model ? dialogs.model.videosFolder : ""
        onAccepted: dialogs.model.openUrl(selectedFolder)
    }
}
