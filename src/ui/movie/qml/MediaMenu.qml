// The subtitle button and its pull-down menu: "Off" and the subtitle tracks, then the audio
// tracks when there are two or more. Every choice goes to the model; while the TV chooses its
// own tracks the menu says so and offers none.
import QtQuick
import QtQuick.Controls.Basic
import Telvane.Movie 1.0

Item {
    id: media
    property MovieScreenModel model
    implicitWidth: 32
    implicitHeight: 32
    readonly property bool menuVisible: menu.visible

    IconButton {
        id: button
        objectName: "mediaButton"
        anchors.fill: parent
        showsHelp: !menu.visible
        symbol: media.model.mediaSymbol
        symbolSize: 22
        enabled: media.model.mediaEnabled
        help: media.model.mediaHelp
        tint: media.model.mediaLevel === "primary" ? Qt.rgba(1, 1, 1, 0.9)
            : media.model.mediaLevel === "secondary" ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(1, 1, 1, 0.25)
        onClicked: menu.opened ? menu.close() : menu.open()
    }
    MenuPanel {
        id: menu
        objectName: "mediaMenu"
        x: media.width - width
        y: -height - 8
        contentWidth: entries.implicitWidth
        contentHeight: entries.implicitHeight
        Column {
            id: entries
            Repeater {
                model: media.model.mediaItems
                delegate: Loader {
                    required property var modelData
                    required property int index
                    sourceComponent: modelData.note ? note : modelData.header ? header : entry
                    Component {
                        id: note
                        Text {
                            objectName: "mediaNote"
                            text: modelData.title
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 5
                            bottomPadding: 3
                            font.pixelSize: 12
                            color: Qt.rgba(1, 1, 1, 0.6)
                        }
                    }
                    Component {
                        id: header
                        Text {
                            text: modelData.title
                            leftPadding: 8
                            topPadding: index === 0 ? 3 : 9
                            bottomPadding: 3
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: Qt.rgba(1, 1, 1, 0.45)
                        }
                    }
                    Component {
                        id: entry
                        MenuRow {
                            objectName: "media:" + modelData.title
                            text: modelData.title
                            on: modelData.on
                            enabled: modelData.enabled
                            // Closed first: the choice rebuilds the entries, this row with them.
                            onClicked: {
                                const chosen = index
                                menu.close()
                                media.model.chooseMedia(chosen)
                            }
                        }
                    }
                }
            }
        }
    }
}
