#pragma once

#include "platform/Screens.h"

#include <QByteArray>
#include <QObject>

class QScreen;

namespace qm {

class X11Connection;

// Qt's screens, and floating windows made for X11 window managers. Needs a QApplication.
class QtScreens final : public Screens {
public:
    explicit QtScreens(X11Connection& x);

    std::vector<ScreenInfo> screens() override;
    void observeChanges(ChangeObserver observer) override;
    bool supportsTranslucentWindows() override;
    void prepareFloatingWindow(QWidget& window) override;
    bool primaryButtonHeld() override;

private:
    QByteArray windowManagerName();
    void watch(QScreen* screen);
    void changed();

    X11Connection& m_x;
    QObject m_context; // connections end with this object
    std::vector<ChangeObserver> m_observers;
};

} // namespace qm
