#pragma once

#include <QRect>
#include <QString>

#include <QPoint>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qm {

// One monitor in Qt's coordinates (device-independent pixels, y growing downwards).
struct ScreenInfo {
    QString name;
    QRect geometry;          // the whole screen
    QRect availableGeometry; // without panels and docks

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The monitors, and the windows that float above the user's work.
class Screens {
public:
    virtual ~Screens() = default;

    // The primary screen first; empty when there is none.
    virtual std::vector<ScreenInfo> screens() = 0;

    // Called on the main thread after a screen was added, removed or changed its geometry.
    // Observers are never removed.
    using ChangeObserver = std::function<void()>;
    virtual void observeChanges(ChangeObserver observer) = 0;

    // Whether a compositing manager draws translucent windows (else their clear parts show black).
    virtual bool supportsTranslucentWindows() = 0;

    // Makes `window` (not yet shown) a frameless tool window that stays above the others, never
    // takes the keyboard focus or activates us, and is on every workspace.
    virtual void prepareFloatingWindow(QWidget& window) = 0;

    // Whether the pointer's primary button is held down now, as while the window manager moves a
    // window the user drags; false where the platform cannot tell.
    virtual bool primaryButtonHeld() { return false; }

    // A point on the monitor the user works on (the one the desktop has its focus on), where the
    // desktop tells it; nothing where it does not, and the primary screen stands in.
    virtual std::optional<QPoint> mainScreenPoint() { return std::nullopt; }
};

} // namespace qm
