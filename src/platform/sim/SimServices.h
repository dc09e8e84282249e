#pragma once

// The simulated services, one file each; they read and change the desktop's state as its friends.
#include "sim/SimDesktop.h"

#include <memory>

namespace qm::sim {

// The system-wide element's node: it belongs to no program.
constexpr NodeId systemWideNode = 0;

std::unique_ptr<Accessibility> makeSimAccessibility(SimDesktop& desktop);
std::unique_ptr<KeyEvents> makeSimKeyEvents(SimDesktop& desktop);
std::unique_ptr<Workspace> makeSimWorkspace(SimDesktop& desktop);
std::unique_ptr<Clipboard> makeSimClipboard(SimDesktop& desktop);
std::unique_ptr<DefaultsStore> makeSimDefaults(SimDesktop& desktop);
std::unique_ptr<SecretStore> makeSimSecrets(SimDesktop& desktop);
std::unique_ptr<GlobalShortcut> makeSimShortcut(SimDesktop& desktop);
std::unique_ptr<TextMeasurement> makeSimTextMeasurement(SimDesktop& desktop);
std::unique_ptr<AccessibilityPermission> makeSimPermission(SimDesktop& desktop);
std::unique_ptr<Diagnostics> makeSimDiagnostics(SimDesktop& desktop);

} // namespace qm::sim
