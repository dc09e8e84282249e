#pragma once

#include "platform/Accessibility.h"
#include "platform/AccessibilityPermission.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/Diagnostics.h"
#include "platform/GlobalShortcut.h"
#include "platform/HtmlDocumentReader.h"
#include "platform/KeyEvents.h"
#include "platform/Screens.h"
#include "platform/SecretStore.h"
#include "platform/TextMeasurement.h"
#include "platform/Workspace.h"

namespace qm {

// The whole seam: every platform service the logic uses. Owned by the simulated or the real desktop;
// the logic holds references only.
struct Platform {
    Accessibility& accessibility;
    KeyEvents& keys;
    Workspace& workspace;
    Clipboard& clipboard;
    Clock& clock;
    DefaultsStore& defaults;
    SecretStore& secrets;
    GlobalShortcut& shortcut;
    TextMeasurement& textMeasurement;
    HtmlDocumentReader& htmlReader;
    AccessibilityPermission& permission;
    Diagnostics& diagnostics;
    Screens& screens;
};

} // namespace qm
