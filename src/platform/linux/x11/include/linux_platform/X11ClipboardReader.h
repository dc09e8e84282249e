#pragma once

#include "linux_platform/QtServices.h"

#include <QByteArray>
#include <QCoroTask>
#include <deque>
#include <functional>
#include <utility>

class QTimer;

#include <optional>

namespace qm {

class X11Connection;

// Reads the clipboard over our own connection and goes on the moment the owner answers. Qt's own
// read sleeps 50 ms each time the owner has not answered by the end of its round trip, once for the
// types and once for each type read, which makes a fresh copy cost a few hundred milliseconds.
class X11ClipboardReader final {
public:
    explicit X11ClipboardReader(X11Connection& x);
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    // Nothing when there is no owner, or it does not answer within `limit`, or a type is too large
    // for one transfer (Qt's read takes it then).
    QCoro::Task<std::optional<ForeignClipboard>> readText(Milliseconds limit);

    // Tells `onChange` each time the clipboard changes hands, our own Qt writes told apart, the
    // moment the server reports it (XFixes). False without the extension or without Qt on X11: then
    // nothing is told.
    bool watchOwners(std::function<void(ClipboardOwnerChange)> onChange);

private:
    QCoro::Task<std::optional<QByteArray>> convert(unsigned long target, Milliseconds limit);

    X11Connection& m_x;
    unsigned long m_window = 0;
    bool m_busy = false; // one read at a time: the answers share one property
    // The owner's answers not yet taken (target, property; property 0: refused), and the timer of the
    // wait for them, fired at once by an answer.
    std::deque<std::pair<unsigned long, unsigned long>> m_answers;
    QTimer* m_wake = nullptr;
    std::function<void(ClipboardOwnerChange)> m_onOwnerChange;
    int m_fixesEventBase = -1;
    // The window ids of Qt's own connection: the ones our writes own the clipboard with.
    unsigned long m_qtIdBase = 0;
    unsigned long m_qtIdMask = 0;
};

} // namespace qm
