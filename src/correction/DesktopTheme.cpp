#include "correction/DesktopTheme.h"

namespace qm {

QLinearGradient DesktopTheme::panelFill(const QPalette& p, double top, double bottom)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, windowTop(p));
    gradient.setColorAt(1, windowBottom(p));
    return gradient;
}

QColor DesktopTheme::errorText(const QPalette& p)
{
    // The system red, lighter on dark windows so it stays readable.
    return isDark(p) ? QColor(0xFF, 0x6B, 0x61) : QColor(0xD7, 0x26, 0x1E);
}

} // namespace qm
