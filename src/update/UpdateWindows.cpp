/*
 * Shows the update dialogs with Qt widgets: a window offering the new version, a progress window
 * with Cancel, and message boxes. The driver keeps at most one window of each kind and deletes an
 * earlier one before showing a replacement. Each window deletes itself on close, and the driver's
 * members are expected to read null afterwards. Answers and cancel requests go back to the Updater
 * through callbacks passed in with each call.
 */
#include "update/UpdateWindows.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::molt {

using namespace Qt::Literals::StringLiterals;

// show alone can leave a window behind others; raising and activating bring it to the front.
void presentWindow(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// "A new version is available": the notes and the three answers. Closing it means "later".
class UpdateFoundWindow final : public QWidget {
public:
    // The reply is delivered at most once. answer clears it before calling, so a button click and
    // the close it causes produce only one choice.
    UpdateFoundWindow(const QString& appName, const FeedItem& item, const Version& current,
                      std::function<void(UpdateChoice)> reply)
        : QWidget(nullptr, Qt::Window), m_reply(std::move(reply))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(u"Software Update"_s);
        auto* heading = new QLabel(u"A new version of %1 is available"_s.arg(appName));
        QFont bold = heading->font();
        bold.setBold(true);
        bold.setPixelSize(15);
        heading->setFont(bold);
        auto* text = new QLabel(u"%1 %2 is now available — you have %3. Would you like to install it now?"_s.arg(
            appName, item.version.toString(), current.toString()));
        text->setWordWrap(true);
        auto* notesTitle = new QLabel(u"Release Notes:"_s);
        auto* notes = new QPlainTextEdit;
        notes->setReadOnly(true);
        notes->setPlainText(item.notes.isEmpty() ? u"No release notes were given for this version."_s : item.notes);
        notes->setMinimumSize(420, 160);

        auto* skip = new QPushButton(u"Skip This Version"_s);
        auto* later = new QPushButton(u"Remind Me Later"_s);
        auto* install = new QPushButton(u"Install"_s);
        install->setDefault(true);
        skip->setObjectName(u"skip"_s);
        later->setObjectName(u"later"_s);
        install->setObjectName(u"install"_s);
        connect(skip, &QPushButton::clicked, this, [this] { answer(UpdateChoice::skipThisVersion); });
        connect(later, &QPushButton::clicked, this, [this] { answer(UpdateChoice::remindLater); });
        connect(install, &QPushButton::clicked, this, [this] { answer(UpdateChoice::install); });

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(skip);
        buttons->addStretch(1);
        buttons->addWidget(later);
        buttons->addWidget(install);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(heading);
        layout->addWidget(text);
        layout->addSpacing(6);
        layout->addWidget(notesTitle);
        layout->addWidget(notes, 1);
        layout->addLayout(buttons);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Closing from the title bar counts as "remind later". When answer has already closed the
        // window, m_reply is empty and nothing more is sent. Passing false keeps answer from
        // calling close again inside closeEvent.
        if (m_reply) answer(UpdateChoice::remindLater, false);
        event->accept();
    }

private:
    void answer(UpdateChoice choice, bool closeWindow = true)
    {
        // Clearing first matters because close() below re-enters closeEvent, which must find no
        // reply left.
        auto reply = std::exchange(m_reply, nullptr);
        if (closeWindow) close();
        if (reply) reply(choice);
    }

    std::function<void(UpdateChoice)> m_reply;
};

// Download and install progress with Cancel.
class UpdateProgressWindow final : public QWidget {
public:
    UpdateProgressWindow() : QWidget(nullptr, Qt::Window)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(u"Software Update"_s);
        m_label = new QLabel;
        m_detail = new QLabel;
        m_bar = new QProgressBar;
        m_bar->setMinimumWidth(360);
        m_bar->setTextVisible(false);
        m_cancel = new QPushButton(u"Cancel"_s);
        m_cancel->setObjectName(u"cancel"_s);
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            if (m_onCancel) m_onCancel();
        });
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(m_detail, 1);
        buttons->addWidget(m_cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_label);
        layout->addWidget(m_bar);
        layout->addLayout(buttons);
    }

    // Each call replaces the cancel callback. An empty callback disables Cancel, and so does the
    // restarting phase.
    void update(UpdatePhase phase, qint64 done, qint64 total, std::function<void()> cancel)
    {
        m_onCancel = std::move(cancel);
        m_cancel->setEnabled(bool(m_onCancel) && phase != UpdatePhase::restarting);
        const QLocale locale;
        switch (phase) {
        case UpdatePhase::downloading:
            m_label->setText(u"Downloading update…"_s);
            m_detail->setText(u"%1 of %2"_s.arg(locale.formattedDataSize(done), locale.formattedDataSize(total)));
            break;
        case UpdatePhase::verifying:
            m_label->setText(u"Checking and installing the update…"_s);
            m_detail->clear();
            break;
        case UpdatePhase::installing:
            m_label->setText(u"Installing update…"_s);
            m_detail->clear();
            break;
        case UpdatePhase::restarting:
            m_label->setText(u"Restarting…"_s);
            m_detail->clear();
            break;
        }
        // Unknown totals show a busy bar.
        const int scale = 1000;
        // A range of 0..0 makes QProgressBar show a busy bar. With a known total, progress is
        // scaled to 0..1000 and capped at the total; for example, 512 of 2048 bytes gives 250.
        m_bar->setRange(0, total > 0 ? scale : 0);
        if (total > 0) m_bar->setValue(int(std::min<qint64>(done, total) * scale / total));
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Closing the window is the same as Cancel while there is something to cancel.
        if (m_onCancel && m_cancel->isEnabled()) m_onCancel();
        event->accept();
    }

private:
    QLabel* m_label = nullptr;
    QLabel* m_detail = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    std::function<void()> m_onCancel;
};

WidgetsUserDriver::WidgetsUserDriver() = default;

WidgetsUserDriver::~WidgetsUserDriver()
{
    // These windows have no parent, so the driver deletes any that are still open; deleting a null
    // pointer does nothing.
    delete m_found.data();
    delete m_progress.data();
    delete m_message.data();
}

void WidgetsUserDriver::showMessage(const QString& title, const QString& text, const QString& informativeText,
                                    bool warning)
{
    // Only one message box exists at a time; a newer message replaces the one being shown.
    delete m_message.data();
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok);
    box->setInformativeText(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    m_message = box;
    presentWindow(box);
}

void WidgetsUserDriver::showUpToDate(const QString& appName, const Version& current)
{
    showMessage(u"Software Update"_s, u"You’re up to date"_s,
                u"%1 %2 is the newest version available."_s.arg(appName, current.toString()), false);
}

void WidgetsUserDriver::showUpdateFound(const QString& appName, const FeedItem& item, const Version& current,
                                        bool userInitiated, std::function<void(UpdateChoice)> reply)
{
    delete m_found.data();
    // An earlier offer window is deleted without its reply being called, because deletion does not
    // run closeEvent.
    m_found = new UpdateFoundWindow(appName, item, current, std::move(reply));
    // Also for a scheduled check: the program has no window of its own in front, and while this one
    // waits for an answer no other check can start, so a window left behind others is never found.
    Q_UNUSED(userInitiated);
    presentWindow(m_found);
}

void WidgetsUserDriver::showProgress(UpdatePhase phase, qint64 done, qint64 total, std::function<void()> cancel)
{
    // The progress window is created on first use and presented only then, so later updates do not
    // keep pulling it to the front.
    const bool opening = !m_progress;
    if (opening) m_progress = new UpdateProgressWindow;
    m_progress->update(phase, done, total, std::move(cancel));
    if (opening) presentWindow(m_progress);
}

void WidgetsUserDriver::dismissProgress()
{
    if (!m_progress) return;
    // Updating with no callback disables Cancel first, so the closeEvent triggered by close() does
    // not report a cancellation.
    m_progress->update(UpdatePhase::restarting, 0, 0, {}); // nothing left to cancel
    m_progress->close();
}

void WidgetsUserDriver::showFailure(UpdateFailure failure, const QString& message)
{
    // The not-restarted, package-managed, unmanaged and too-old outcomes are shown as information;
    // every other failure is shown as a warning.
    const bool warning = failure != UpdateFailure::notRestarted && failure != UpdateFailure::distributionPackage
        && failure != UpdateFailure::unmanaged && failure != UpdateFailure::tooOld;
    showMessage(u"Software Update"_s, warning ? u"The update failed"_s : u"Update not installed"_s, message, warning);
    // notRestarted means the install itself succeeded, so the heading is replaced after
    // showMessage has created the box.
    if (failure == UpdateFailure::notRestarted) m_message->setText(u"Update installed"_s);
}

void WidgetsUserDriver::bringToFront()
{
    // Windows are presented in the order progress, offer, message, so the message box is activated
    // last.
    for (QWidget* window : {static_cast<QWidget*>(m_progress.data()), static_cast<QWidget*>(m_found.data()),
                            static_cast<QWidget*>(m_message.data())})
        if (window) presentWindow(window);
}

} // namespace qm::molt
