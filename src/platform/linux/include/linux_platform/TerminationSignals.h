#pragma once

#include <QObject>

namespace qm {

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal) as a Qt signal on the main
// loop, so the program quits as it does from its menu instead of dying where it stands. One instance
// per process; the default actions come back when it goes.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void requested();
};

} // namespace qm
