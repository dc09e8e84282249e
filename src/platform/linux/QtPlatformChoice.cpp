/*
 * Selects Qt's xcb platform when QT_QPA_PLATFORM is unset and both WAYLAND_DISPLAY and DISPLAY are
 * set.
 */
#include "linux_platform/QtPlatformChoice.h"

#include <QByteArray>
#include <QtGlobal>

namespace qm {

void chooseQtPlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) return;
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
}

} // namespace qm
