#include "sim/SimScreens.h"

#include <algorithm>

namespace qm::sim {

SimScreens::SimScreens()
{
    screens_.push_back(ScreenInfo{QStringLiteral("sim-0"), defaultGeometry, defaultAvailableGeometry});
}

void SimScreens::addScreen(const QString& name, const QRect& geometry, std::optional<QRect> availableGeometry)
{
    screens_.push_back(ScreenInfo{name, geometry, availableGeometry.value_or(geometry)});
    changed();
}

bool SimScreens::removeScreen(const QString& name)
{
    const auto removed = std::erase_if(screens_, [&](const ScreenInfo& s) { return s.name == name; });
    if (removed) changed();
    return removed > 0;
}

bool SimScreens::setGeometry(const QString& name, const QRect& geometry, std::optional<QRect> availableGeometry)
{
    auto it = std::find_if(screens_.begin(), screens_.end(), [&](const ScreenInfo& s) { return s.name == name; });
    if (it == screens_.end()) return false;
    it->geometry = geometry;
    it->availableGeometry = availableGeometry.value_or(geometry);
    changed();
    return true;
}

void SimScreens::removeAll()
{
    screens_.clear();
    changed();
}

void SimScreens::changed()
{
    // A copy: an observer may add another.
    const auto observers = observers_;
    for (const auto& observer : observers) observer();
}

} // namespace qm::sim
