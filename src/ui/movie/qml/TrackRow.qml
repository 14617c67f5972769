// A row of leading text, a track and trailing text, 10 points apart (progress, saved position).
import QtQuick

Item {
    id: row
    property real fraction: -1
    property bool dim: false
    property string leading
    property string trailing
    property color textColor: Qt.rgba(1, 1, 1, 0.55)
    implicitHeight: 24
    Text {
        id: leadingText
        objectName: "leadingText"
        width: 56
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: row.leading
        color: row.textColor
        font.pixelSize: 11
    }
    Capsule {
        x: 66
        width: row.width - 132
        height: parent.height
        fraction: row.fraction
        dim: row.dim
    }
    Text {
        objectName: "trailingText"
        x: row.width - 56
        width: 56
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignLeft
        text: row.trailing
        color: row.textColor
        font.pixelSize: 11
    }
}
