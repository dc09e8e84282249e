#pragma once

#include "platform/Element.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace qm {

enum class ActivationPolicy { regular, accessory, prohibited };

// A snapshot of one running program. Ask the workspace again for fresh state.
struct RunningApplication {
    ProcessId pid = 0;
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier; // reverse-DNS application id
    bool active = false;
    bool hidden = false;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> runningApplication(ProcessId pid) = 0;

    // Asks the program to come to the front with all its windows; true when the request was accepted
    // (not that it is active yet).
    virtual bool activate(ProcessId pid) = 0;

    // Our own program: its identifier is a built-in constant and never absent.
    virtual QString ownBundleIdentifier() = 0;
    virtual void activateSelf() = 0;
    // Hands activation back to the program that was active before us.
    virtual void hideSelf() = 0;

    virtual bool openURL(const QUrl& url) = 0;

    // Called on the main thread whenever a program becomes active. Observers are never removed.
    using ActivationObserver = std::function<void(const RunningApplication&)>;
    virtual void observeActivations(ActivationObserver observer) = 0;
};

} // namespace qm
