// One of our SVG symbols, tinted; sharp at every device pixel ratio.
import QtQuick
import QtQuick.Controls.impl

IconImage {
    property string symbol
    property real size: 20
    source: symbol === "" ? "" : "qrc:/telvane/movie/icons/" + symbol + ".svg"
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    color: "white"
}
