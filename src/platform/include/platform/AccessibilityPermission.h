#pragma once

#include <QCoroTask>

namespace qm {

class AccessibilityPermission {
public:
    virtual ~AccessibilityPermission() = default;
    // Whether we may read and write other programs' text: the latest answer, at once. Where asking
    // takes a round trip, the question is asked anew in the background.
    virtual bool isTrusted() = 0;
    // The answer as of now, without the thread waiting for it.
    virtual QCoro::Task<bool> checkTrusted() { co_return isTrusted(); }
    // Asks the desktop to grant it (the answer is observed later through isTrusted).
    virtual void request() = 0;
    // Opens the desktop's accessibility settings; false when none is known or it could not be opened.
    virtual bool openSettings() = 0;
};

} // namespace qm
