// A line of text that cross-fades to its new content.
import QtQuick

Item {
    id: root
    property string text
    property alias font: current.font
    property alias color: current.color
    property alias elide: current.elide
    readonly property bool truncated: current.truncated
    implicitHeight: current.implicitHeight
    implicitWidth: current.implicitWidth

    Text {
        id: previous
        anchors.fill: parent
        font: current.font
        color: current.color
        elide: current.elide
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: 0
    }
    Text {
        id: current
        objectName: "titleText"
        anchors.fill: parent
        text: root.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
    }
    property string shown: ""
    onTextChanged: {
        previous.text = shown
        shown = text
        fade.restart()
    }
    Component.onCompleted: shown = text
    ParallelAnimation {
        id: fade
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: 250 }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: 250 }
    }
}
