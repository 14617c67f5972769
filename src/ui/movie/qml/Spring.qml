// A critically damped spring of 0.4 s response, as an easing curve fitted to its step response.
import QtQuick

NumberAnimation {
    duration: 600
    easing.type: Easing.BezierSpline
    easing.bezierCurve: [0.3, 0.55, 0.05, 1.0, 1, 1]
}
