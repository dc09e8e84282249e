#pragma once

namespace qm {

class AccessibilityPermission {
public:
    virtual ~AccessibilityPermission() = default;
    // Whether we may read and write other programs' text now.
    virtual bool isTrusted() = 0;
    // Asks the desktop to grant it (the answer is observed later through isTrusted).
    virtual void request() = 0;
    // Opens the desktop's accessibility settings; false when none is known or it could not be opened.
    virtual bool openSettings() = 0;
};

} // namespace qm
