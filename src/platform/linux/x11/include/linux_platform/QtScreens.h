#pragma once

#include "platform/Screens.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class QScreen;

namespace qm {

class X11Connection;

// Qt's screens, and floating windows made for X11 window managers. Needs a QApplication.
class QtScreens final : public Screens {
public:
    // `mainScreenPoint` tells where the user works, where the desktop can say (else nothing is known).
    explicit QtScreens(X11Connection& x, std::function<std::optional<QPoint>()> mainScreenPoint = {});

    std::vector<ScreenInfo> screens() override;
    void observeChanges(ChangeObserver observer) override;
    bool supportsTranslucentWindows() override;
    void prepareFloatingWindow(QWidget& window) override;
    bool primaryButtonHeld() override;
    std::optional<QPoint> mainScreenPoint() override;

private:
    QByteArray windowManagerName();
    void watch(QScreen* screen);
    void changed();

    X11Connection& m_x;
    std::function<std::optional<QPoint>()> m_mainScreenPoint;
    QObject m_context; // connections end with this object
    std::vector<ChangeObserver> m_observers;
};

} // namespace qm
