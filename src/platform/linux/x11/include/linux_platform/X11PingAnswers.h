#pragma once

#include <QObject>

namespace qm {

// The programs' answers to our pings (_NET_WM_PING), by the highest count a ping carried, as a signal
// a coroutine can await.
class X11PingAnswers final : public QObject {
    Q_OBJECT
public:
    unsigned long latest = 0;
Q_SIGNALS:
    void answered();
};

} // namespace qm
