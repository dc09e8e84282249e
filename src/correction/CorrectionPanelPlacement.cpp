/*
 * Keeps the correction panel's position. Its centre is saved and restored as two numbers in the
 * defaults, and a screen is chosen as the one whose full geometry contains a given point. A frame
 * is then clamped into that screen's available area, so a restored panel stays reachable after
 * screens change.
 */
#include "correction/CorrectionPanelPlacement.h"

#include "platform/DefaultsStore.h"

#include <algorithm>

namespace qm {

namespace {

// Half-open, as screen rectangles tile: a point on the edge between two screens is on the right one.
bool contains(const QRect& r, const QPointF& p)
{
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

} // namespace

std::optional<QPointF> CorrectionPanelPlacement::savedCenter(DefaultsStore& defaults)
{
    const std::optional<double> x = defaults.number(savedCenterXKey());
    const std::optional<double> y = defaults.number(savedCenterYKey());
    // Both coordinates are needed; one alone counts as nothing saved.
    if (!x || !y) return std::nullopt;
    return QPointF(*x, *y);
}

void CorrectionPanelPlacement::saveCenter(DefaultsStore& defaults, const QPointF& center)
{
    defaults.setObject(savedCenterXKey(), center.x());
    defaults.setObject(savedCenterYKey(), center.y());
}

std::optional<QRectF> CorrectionPanelPlacement::visibleFrame(const std::optional<QPointF>& point,
                                                             const std::vector<ScreenInfo>& screens,
                                                             const std::optional<QPointF>& mainPoint)
{
    // The point is tried first, then mainPoint, and the first one that lies on any screen picks
    // that screen's available area.
    for (const std::optional<QPointF>& p : {point, mainPoint}) {
        if (!p) continue;
        for (const ScreenInfo& screen : screens)
            if (contains(screen.geometry, *p)) return QRectF(screen.availableGeometry);
    }
    // With no screens there is no frame; otherwise the first screen is the fallback.
    if (screens.empty()) return std::nullopt;
    return QRectF(screens.front().availableGeometry);
}

std::optional<QRectF> CorrectionPanelPlacement::restoredFrame(const QSizeF& size,
                                                              const std::optional<QPointF>& savedCenter,
                                                              const QRectF& visibleFrame)
{
    if (!savedCenter) return std::nullopt;
    const double w = size.width();
    const double h = size.height();
    // Centred on the saved point: a 400×300 panel at centre (500, 400) starts at (300, 250) before
    // clamping.
    return clampedFrame(QRectF(savedCenter->x() - w / 2, savedCenter->y() - h / 2, w, h), visibleFrame);
}

QRectF CorrectionPanelPlacement::clampedFrame(const QRectF& frame, const QRectF& visibleFrame)
{
    // The max with left means a frame wider than the area is pinned to the left edge instead of
    // going past it.
    const double xMax = std::max(visibleFrame.right() - frame.width(), visibleFrame.left());
    const double yMax = std::max(visibleFrame.bottom() - frame.height(), visibleFrame.top());
    // Example: an area from 0 to 1000 and a 400-wide frame at x 800 give xMax 600, so x becomes
    // 600.
    const double x = std::min(std::max(visibleFrame.left(), frame.x()), xMax);
    const double y = std::min(std::max(visibleFrame.top(), frame.y()), yMax);
    return QRectF(x, y, frame.width(), frame.height());
}

} // namespace qm
