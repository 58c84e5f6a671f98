pragma Singleton
import QtQuick 2.15

// Form factor of the device the program runs on, from the platform and the primary
// screen's physical size.
QtObject {
    readonly property int phone: 0
    readonly property int phablet: 1
    readonly property int tablet: 2
    readonly property int desktop: 3
    readonly property int tv: 4
    readonly property int unknown: 5

    readonly property var __screen: Qt.application.screens.length > 0 ? Qt.application.screens[0] : null
    readonly property real pixelDensity: __screen ? __screen.pixelDensity : 3.705
    readonly property real diagonalInches: __screen && pixelDensity > 0
        ? Math.sqrt(__screen.width * __screen.width + __screen.height * __screen.height) / pixelDensity / 25.4
        : 0
    readonly property bool __mobileOs: Qt.platform.os === "android" || Qt.platform.os === "ios"

    readonly property int type: !__mobileOs ? desktop
                              : diagonalInches < 6.5 ? phone
                              : diagonalInches < 7.5 ? phablet : tablet
    readonly property string formFactor: ["phone", "phablet", "tablet", "computer", "tv", "unknown"][type]
    readonly property bool isMobile: type === phone || type === phablet || type === tablet
}
