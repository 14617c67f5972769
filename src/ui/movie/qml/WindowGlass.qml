// The window's own background where no movie backdrop is shown: a dark, slightly lifted surface
// (Linux compositors give an application no shared under-window material).
import QtQuick

Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: "#232326" }
        GradientStop { position: 1; color: "#18181a" }
    }
}
