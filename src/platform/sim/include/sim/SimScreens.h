#pragma once

#include "platform/Screens.h"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace qm::sim {

// Monitors that tests add, remove and resize; observers hear of each change at once.
class SimScreens final : public Screens {
public:
    SimScreens();

    std::vector<ScreenInfo> screens() override { return m_screens; }
    void observeChanges(ChangeObserver observer) override { m_observers.push_back(std::move(observer)); }
    bool supportsTranslucentWindows() override { return translucentWindows; }
    // Records the window; the simulated desktop has no window manager to tell.
    void prepareFloatingWindow(QWidget& window) override { m_prepared.push_back(&window); }
    bool primaryButtonHeld() override { return buttonHeld; }
    std::optional<QPoint> mainScreenPoint() override { return mainPoint; }

    // A screen named `name`, placed after the others (first: primary). Its available geometry is
    // the whole screen unless given.
    void addScreen(const QString& name, const QRect& geometry, std::optional<QRect> availableGeometry = std::nullopt);
    bool removeScreen(const QString& name);
    bool setGeometry(const QString& name, const QRect& geometry, std::optional<QRect> availableGeometry = std::nullopt);

    bool translucentWindows = true;
    bool buttonHeld = false; // the pointer's primary button
    std::optional<QPoint> mainPoint; // on the monitor the user works on, where the desktop tells it
    const std::vector<const QWidget*>& preparedWindows() const { return m_prepared; }

    // The screen every desktop starts with.
    static constexpr QRect defaultGeometry{0, 0, 1920, 1080};
    static constexpr QRect defaultAvailableGeometry{0, 32, 1920, 1048};

private:
    void changed();

    std::vector<ScreenInfo> m_screens;
    std::vector<ChangeObserver> m_observers;
    std::vector<const QWidget*> m_prepared;
};

} // namespace qm::sim
