#include "DesktopSupport.h"

#include "linux_platform/X11Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <QDebug>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <thread>

namespace qm::test {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "qm-linux-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the other statics at exit crashes.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    application();
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

void settle(std::chrono::milliseconds duration)
{
    application();
    QTest::qWait(static_cast<int>(duration.count()));
}

std::optional<QJsonValue> MemoryDefaults::object(const QString& key) const
{
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

Program::Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    application();
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, arguments);
    process_.waitForStarted(10000);
}

Program::~Program()
{
    quit();
}

void Program::quit()
{
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

ProcessId Program::pid() const
{
    return static_cast<ProcessId>(process_.processId());
}

bool Program::running() const
{
    return process_.state() == QProcess::Running;
}

bool Program::waitForLine(const QByteArray& line, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            output_ += process_.readAllStandardOutput();
            return output_.split('\n').contains(line);
        },
        timeout);
}

std::optional<QString> Program::echoedText()
{
    output_ += process_.readAllStandardOutput();
    const QList<QByteArray> lines = output_.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->startsWith("text ")) return QString::fromUtf8(QByteArray::fromBase64(it->mid(5)));
    return std::nullopt;
}

std::unique_ptr<Program> startMousepad(const QString& text, const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("note.txt"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
    file.close();
    // Settings of its own: after an earlier mousepad was ended, a shared profile brings up a
    // session-restore dialog that takes the focus. Without the session server every start is its own process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString sub = dir.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(sub);
        environment.insert(QString::fromLatin1(name), sub);
    }
    return std::make_unique<Program>(QStringLiteral("mousepad"), QStringList{QStringLiteral("--disable-server"), path},
                                     environment);
}

std::unique_ptr<Program> startChromium(const QString& html, const QTemporaryDir& dir)
{
    const QString page = QStringLiteral("data:text/html;charset=utf-8,") + QString::fromLatin1(QUrl::toPercentEncoding(html));
    return std::make_unique<Program>(
        QStringLiteral("chromium"),
        QStringList{QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("chromium")),
                    QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"), QStringLiteral("--password-store=basic"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--app=") + page});
}

std::unique_ptr<Program> startEditor(const QStringList& arguments)
{
    return std::make_unique<Program>(QStringLiteral(QM_TEST_EDITOR), arguments);
}

QHash<QString, QByteArray> clipboardSeenByAnotherProgram()
{
    auto dump = startEditor({QStringLiteral("--dump-clipboard")});
    waitFor([&] { return !dump->running(); });
    QHash<QString, QByteArray> formats;
    for (const QByteArray& line : dump->process().readAllStandardOutput().split('\n')) {
        const auto space = line.indexOf(' ');
        if (space > 0) formats.insert(QString::fromUtf8(line.left(space)), QByteArray::fromBase64(line.mid(space + 1)));
    }
    return formats;
}

ForeignClipboardOwner::ForeignClipboardOwner() : display_(XOpenDisplay(nullptr))
{
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    // A property change answers with the server's present time.
    const Atom stamp = XInternAtom(display_, "QM_TEST_TIMESTAMP", False);
    XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window_, PropertyChangeMask, &event);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, event.xproperty.time);
    XSync(display_, False);
}

ForeignClipboardOwner::~ForeignClipboardOwner()
{
    if (display_) XCloseDisplay(display_);
}

bool ForeignClipboardOwner::ownsClipboard() const
{
    return display_ && XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False)) == window_;
}

ForeignKeyboardGrab::ForeignKeyboardGrab() : display_(XOpenDisplay(nullptr))
{
    if (!display_) return;
    holds_ = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime)
        == GrabSuccess;
    XSync(display_, False);
}

ForeignKeyboardGrab::~ForeignKeyboardGrab()
{
    if (!display_) return;
    XUngrabKeyboard(display_, CurrentTime);
    XCloseDisplay(display_);
}

std::optional<AXElement> waitForFocusedText(LinuxDesktop& desktop, ProcessId pid, std::chrono::milliseconds timeout)
{
    std::optional<AXElement> found;
    const auto isText = [&] {
        const auto role = found ? desktop.accessibility().roleName(*found) : std::nullopt;
        return role == QStringLiteral("text") || role == QStringLiteral("entry");
    };
    waitFor(
        [&] {
            if (desktop.workspace().frontmostPid() != pid) return false;
            const auto app = desktop.accessibility().applicationElement(pid);
            if (!app) return false;
            found = desktop.accessibility().readElement(*app, ElementAttribute::FocusedUIElement);
            return isText();
        },
        timeout);
    if (!isText()) found.reset();
    if (!found) {
        const auto app = desktop.accessibility().applicationElement(pid);
        const auto focus = app ? desktop.accessibility().readElement(*app, ElementAttribute::FocusedUIElement) : std::nullopt;
        qWarning() << "no focused text field; frontmost pid" << desktop.workspace().frontmostPid().value_or(-1) << "pid" << pid << "app" << bool(app)
                   << "focus" << bool(focus) << (focus ? desktop.accessibility().roleName(*focus).value_or("?") : QString());
    }
    return found;
}

namespace {

// A connection of its own, as the user's keyboard is no part of the program under test.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (display_) XCloseDisplay(display_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    KeyCode code(const QString& keysym) const
    {
        if (!display_) return 0;
        return XKeysymToKeycode(display_, XStringToKeysym(keysym.toLatin1().constData()));
    }
    void send(const QString& keysym, bool down)
    {
        if (const KeyCode c = code(keysym)) XTestFakeKeyEvent(display_, c, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    bool isDown(const QString& keysym)
    {
        const KeyCode c = code(keysym);
        if (!c) return false;
        std::array<char, 32> keys{};
        XQueryKeymap(display_, keys.data());
        return keys[c / 8] & (1 << (c % 8));
    }

private:
    Display* display_;
};

} // namespace

void holdKeys(const QStringList& keysyms)
{
    Keyboard keyboard;
    for (const auto& k : keysyms) keyboard.send(k, true);
}

void releaseKeys(const QStringList& keysyms)
{
    Keyboard keyboard;
    for (auto it = keysyms.crbegin(); it != keysyms.crend(); ++it) keyboard.send(*it, false);
}

void tapKeys(const QStringList& keysyms, std::chrono::milliseconds held)
{
    holdKeys(keysyms);
    std::this_thread::sleep_for(held);
    releaseKeys(keysyms);
}

bool keyIsDown(const QString& keysym)
{
    Keyboard keyboard;
    return keyboard.isDown(keysym);
}

} // namespace qm::test
