#pragma once

#include "platform/Screens.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace qm {

class DefaultsStore;

// Where the panel goes: back where the user last left it, kept inside the screen that holds that
// point. Qt's coordinates throughout (y grows downwards).
struct CorrectionPanelPlacement {
    CorrectionPanelPlacement() = delete;

    static QString savedCenterXKey() { return QStringLiteral("correction_panel_saved_center_x"); }
    static QString savedCenterYKey() { return QStringLiteral("correction_panel_saved_center_y"); }

    // Both keys stored as numbers, else nothing.
    static std::optional<QPointF> savedCenter(DefaultsStore& defaults);
    static void saveCenter(DefaultsStore& defaults, const QPointF& center);
    // The available geometry of the first screen whose full geometry holds the point; else the main
    // screen's (the one holding `mainPoint`, where the user works); else the primary (first) screen's;
    // nothing without screens.
    static std::optional<QRectF> visibleFrame(const std::optional<QPointF>& point, const std::vector<ScreenInfo>& screens,
                                              const std::optional<QPointF>& mainPoint = std::nullopt);
    // The panel of `size` centred on the saved centre, moved inside the visible frame; a panel larger
    // than the frame keeps to its left and top edges.
    static std::optional<QRectF> restoredFrame(const QSizeF& size, const std::optional<QPointF>& savedCenter,
                                               const QRectF& visibleFrame);
    // `frame` moved the least distance that puts it inside the visible frame; a frame larger than
    // the visible one keeps to its left and top edges.
    static QRectF clampedFrame(const QRectF& frame, const QRectF& visibleFrame);
};

} // namespace qm
