#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPalette>

namespace qm {

// The colours of the panel and the settings cards, from the desktop's palette, so they follow light
// and dark themes.
struct DesktopTheme {
    DesktopTheme() = delete;

    static QColor windowTop(const QPalette& p) { return p.color(QPalette::Window); }
    static QColor windowBottom(const QPalette& p) { return withAlpha(p.color(QPalette::Window), 0.7); }
    // From windowTop at `top` to windowBottom at `bottom`.
    static QLinearGradient panelFill(const QPalette& p, double top, double bottom);
    static QColor cardFill(const QPalette& p) { return withAlpha(p.color(QPalette::Button), 0.95); }
    static QColor cardStroke(const QPalette& p) { return withAlpha(p.color(QPalette::WindowText), 0.08); }
    static QColor editorFill(const QPalette& p) { return withAlpha(p.color(QPalette::Base), 0.92); }
    static QColor editorStroke(const QPalette& p) { return withAlpha(p.color(QPalette::WindowText), 0.12); }
    static QColor cardShadow() { return QColor::fromRgbF(0, 0, 0, 0.08f); }
    static QColor panelShadow() { return QColor::fromRgbF(0, 0, 0, 0.2f); }
    // Secondary text: the window text, subdued.
    static QColor secondaryText(const QPalette& p) { return withAlpha(p.color(QPalette::WindowText), 0.6); }
    static QColor errorText(const QPalette& p);

    // The primary button.
    static QColor primaryTitle() { return QColor::fromRgbF(0.13f, 0.10f, 0.03f); }
    static QColor primaryFill() { return QColor::fromRgbF(0.95f, 0.78f, 0.20f); }
    static QColor primaryBorder() { return QColor::fromRgbF(0.84f, 0.67f, 0.09f); }

    static QColor withAlpha(QColor color, double alpha)
    {
        color.setAlphaF(float(color.alphaF() * alpha));
        return color;
    }
    // Whether the palette is a dark one (light text on a dark window).
    static bool isDark(const QPalette& p) { return p.color(QPalette::Window).lightnessF() < 0.5; }
};

} // namespace qm
