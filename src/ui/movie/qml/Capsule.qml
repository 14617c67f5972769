// The timeline rows' track: a capsule of white at 0.22 with an optional filled part.
import QtQuick

Item {
    id: track
    property real fraction: -1   // below 0: nothing filled
    property bool dim: false
    property real trackHeight: 5
    property bool animated: true
    implicitHeight: 24
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: track.trackHeight
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.22)
    }
    Rectangle {
        objectName: "trackFill"
        visible: track.fraction >= 0
        anchors.verticalCenter: parent.verticalCenter
        height: track.trackHeight
        radius: height / 2
        width: Math.max(track.trackHeight, track.width * Math.max(0, Math.min(1, track.fraction)))
        color: Qt.rgba(1, 1, 1, track.dim ? 0.6 : 1.0)
        Behavior on width { enabled: track.animated; NumberAnimation { duration: 500 } }
    }
}
