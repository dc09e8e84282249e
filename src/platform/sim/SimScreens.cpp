/*
 * Keeps a list of simulated screens that starts with one default screen. Observers are notified
 * after every add, every removal that matches, and every geometry change.
 */
#include "sim/SimScreens.h"

#include <algorithm>

namespace qm::sim {

SimScreens::SimScreens()
{
    m_screens.push_back(ScreenInfo{QStringLiteral("sim-0"), defaultGeometry, defaultAvailableGeometry});
}

// The available geometry defaults to the full geometry. Duplicate names are accepted, so
// removeScreen drops every screen with the name while setGeometry changes only the first one.
void SimScreens::addScreen(const QString& name, const QRect& geometry, std::optional<QRect> availableGeometry)
{
    m_screens.push_back(ScreenInfo{name, geometry, availableGeometry.value_or(geometry)});
    changed();
}

bool SimScreens::removeScreen(const QString& name)
{
    // When no screen matches, observers are not notified.
    const auto removed = std::erase_if(m_screens, [&](const ScreenInfo& s) { return s.name == name; });
    if (removed) changed();
    return removed > 0;
}

bool SimScreens::setGeometry(const QString& name, const QRect& geometry, std::optional<QRect> availableGeometry)
{
    auto it = std::find_if(m_screens.begin(), m_screens.end(), [&](const ScreenInfo& s) { return s.name == name; });
    if (it == m_screens.end()) return false;
    it->geometry = geometry;
    it->availableGeometry = availableGeometry.value_or(geometry);
    changed();
    return true;
}

void SimScreens::changed()
{
    // A copy: an observer may add another.
    const auto observers = m_observers;
    for (const auto& observer : observers) observer();
}

} // namespace qm::sim
