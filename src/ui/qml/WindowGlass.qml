// The empty window's background: a dark, slightly lit surface in place of translucent glass,
// which a Linux desktop does not offer to applications.
import QtQuick

Rectangle {
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#26262b" }
        GradientStop { position: 1.0; color: "#18181b" }
    }
}
