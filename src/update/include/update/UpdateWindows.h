#pragma once

#include "update/Updater.h"

#include <QPointer>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QWidget;

namespace qm::molt {

class UpdateFoundWindow;
class UpdateProgressWindow;

// The update windows, in Qt Widgets. None of them blocks: each is shown and answers through its buttons.
class WidgetsUserDriver final : public UserDriver {
public:
    WidgetsUserDriver();
    ~WidgetsUserDriver() override;

    void showUpToDate(const QString& appName, const Version& current) override;
    void showUpdateFound(const QString& appName, const FeedItem& item, const Version& current, bool userInitiated,
                         std::function<void(UpdateChoice)> reply) override;
    void showProgress(UpdatePhase phase, qint64 done, qint64 total, std::function<void()> cancel) override;
    void dismissProgress() override;
    void showFailure(UpdateFailure failure, const QString& message) override;
    void bringToFront() override;

private:
    void showMessage(const QString& title, const QString& text, const QString& informativeText, bool warning);

    QPointer<UpdateFoundWindow> m_found;
    QPointer<UpdateProgressWindow> m_progress;
    QPointer<QMessageBox> m_message;
};

// Brings one of our windows forward although the program runs without a taskbar entry.
void presentWindow(QWidget* window);

} // namespace qm::molt
