// A line at the top of the window when the daily check found a newer release: it opens the
// update dialog or is put away, once per version, in every window at once.
import QtQuick
import QtQuick.Controls

Rectangle {
    id: banner
    objectName: "updateBanner"
    property var updates: null
    readonly property string text: updates ? updates.announcement : ""
    visible: text !== ""
    height: visible ? 38 : 0
    color: "#2c2c31"

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#3a3a40" }
    Row {
        anchors.centerIn: parent
        spacing: 12
        Text {
            objectName: "updateBannerText"
            anchors.verticalCenter: parent.verticalCenter
            text: banner.text
            textFormat: Text.PlainText
            color: Theme.primary
            font.pixelSize: Theme.bodySize
        }
        TelvaneButton {
            objectName: "updateBannerDetails"
            anchors.verticalCenter: parent.verticalCenter
            text: "Details…"
            topPadding: 3; bottomPadding: 3
            onClicked: banner.updates.showAnnouncement()
        }
        TelvaneButton {
            objectName: "updateBannerDismiss"
            anchors.verticalCenter: parent.verticalCenter
            text: "Not Now"
            topPadding: 3; bottomPadding: 3
            onClicked: banner.updates.dismissAnnouncement()
        }
    }
}
