// Colours, type sizes and the dark palette shared by every view of a window.
pragma Singleton
import QtQuick

QtObject {
    readonly property color accent: "#0a84ff"
    readonly property color primary: "#f2f2f7"
    readonly property color secondary: Qt.rgba(0.92, 0.92, 0.96, 0.62)
    readonly property color tertiary: Qt.rgba(0.92, 0.92, 0.96, 0.36)
    readonly property color warning: "#ffd60a"

    readonly property int titleSize: 22
    readonly property int title2Size: 17
    readonly property int bodySize: 13
    readonly property int calloutSize: 13
    readonly property int captionSize: 11
    readonly property string monospace: "DejaVu Sans Mono"
}
