/*
 * Test support for a Linux desktop: it starts real programs, drives the user's keyboard and window
 * focus, and reads back what those programs report. Every helper that runs the event loop first
 * calls application(), so one QApplication exists, set up after the Qt platform choice and never
 * destroyed. Program wraps a QProcess with standard error discarded. Each of its readers first
 * appends newly arrived standard output to m_output and then scans the whole history by lines, so
 * readers may be called in any order and repeatedly. The X11 helpers each open their own Display
 * connection, separate from the program under test, and call XSync before returning or closing so
 * their requests have reached the server.
 */
#include "DesktopSupport.h"

#include "linux_platform/QtPlatformChoice.h"
#include "linux_platform/X11Workspace.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <QDebug>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qm::test {

// QApplication keeps references to argc and argv, so they are function statics that live as long
// as the never-freed application. Local statics initialise in declaration order on the first call,
// which is why the platform choice runs exactly once and before the QApplication is built.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "qm-linux-tests";
    static char* argv[] = {name, nullptr};
    // As the program does: on Wayland our windows and clipboard are Xwayland's.
    static const bool chosen = (chooseQtPlatform(), true);
    (void)chosen;
    // Never destroyed: tearing Qt down among the other statics at exit crashes.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// QTest::qWaitFor processes events between polls of `condition` and returns its last value, so a
// condition that turns true on the final poll still counts.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    application();
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

// Unlike waitFor there is no early exit: the event loop always runs for the whole `duration`.
void settle(std::chrono::milliseconds duration)
{
    application();
    QTest::qWait(static_cast<int>(duration.count()));
}

// A missing key gives nullopt, which a caller can tell apart from a stored JSON null.
std::optional<QJsonValue> MemoryDefaults::object(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

// Standard output stays on its own channel for the line readers; standard error goes to the null
// device. If the start fails or takes over 10 s, the object is still built: running() is then
// false and pid() gives 0.
Program::Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    application();
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(program, arguments);
    m_process.waitForStarted(10000);
}

Program::~Program()
{
    quit();
}

// A no-op on a process that never started or has already ended, so calling it explicitly and then
// again from the destructor is fine. It asks the process to terminate and waits 3 s, then kills it
// and waits up to 3 s more.
void Program::quit()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

ProcessId Program::pid() const
{
    return static_cast<ProcessId>(m_process.processId());
}

bool Program::running() const
{
    return m_process.state() == QProcess::Running;
}

// Lines match whole and exact, and the full history is searched, so a line printed before this
// call also satisfies it; "ready" does not match "ready!".
bool Program::waitForLine(const QByteArray& line, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            m_output += m_process.readAllStandardOutput();
            return m_output.split('\n').contains(line);
        },
        timeout);
}

// Collects every "key " line in output order, so "key Ctrl+A" gives "Ctrl+A"; earlier presses are
// never dropped.
QStringList Program::echoedKeyPresses()
{
    m_output += m_process.readAllStandardOutput();
    QStringList keys;
    for (const QByteArray& line : m_output.split('\n'))
        if (line.startsWith("key ")) keys.push_back(QString::fromLatin1(line.mid(4)));
    return keys;
}

// Scans from the newest line back so the latest report wins. The payload is base64 of UTF-8, which
// keeps newlines in the text from splitting the report. nullopt until the first "text " line.
std::optional<QString> Program::echoedText()
{
    m_output += m_process.readAllStandardOutput();
    const QList<QByteArray> lines = m_output.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->startsWith("text ")) return QString::fromUtf8(QByteArray::fromBase64(it->mid(5)));
    return std::nullopt;
}

// The most recent of "focused"/"unfocused" decides; before either has been printed the answer is
// false.
bool Program::focused()
{
    m_output += m_process.readAllStandardOutput();
    const QList<QByteArray> lines = m_output.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (*it == "focused" || *it == "unfocused") return *it == "focused";
    return false;
}

// Counts exact whole-line matches over everything printed so far, e.g. 2 after "saved" was printed
// twice.
qsizetype Program::timesSaid(const QByteArray& line)
{
    m_output += m_process.readAllStandardOutput();
    return m_output.split('\n').count(line);
}

// The file is written as UTF-8 before the start. If it cannot be opened, mousepad is still started
// on that path.
std::unique_ptr<Program> startMousepad(const QString& text, const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("note.txt"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
    file.close();
    // Settings of its own: after an earlier mousepad was ended, a shared profile brings up a
    // session-restore dialog that takes the focus. Without the session server every start is its own process.
    return std::make_unique<Program>(QStringLiteral("mousepad"), QStringList{QStringLiteral("--disable-server"), path},
                                     privateProfile(dir));
}

// A flat ODF text document with one paragraph. The text is HTML-escaped, so <, & and quotes in it
// stay character data in the XML. UserInstallation takes a file URL, which keeps LibreOffice's
// profile under dir/lo, and --norestore skips document recovery.
std::unique_ptr<Program> startWriter(const QString& text, const QTemporaryDir& dir, QProcessEnvironment environment)
{
    const QString path = dir.filePath(QStringLiteral("note.fodt"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArrayLiteral(
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
                       "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text><text:p>")
                   + text.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</text:p></office:text></office:body></office:document>\n"));
    file.close();
    return std::make_unique<Program>(
        QStringLiteral("soffice"),
        QStringList{QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                    QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo"))).toString(),
                    path},
        environment);
}

// Starts from the system environment so display and session variables stay. Each XDG variable
// points to a lower-case subfolder, e.g. XDG_CONFIG_HOME to <dir>/xdg_config_home, and each folder
// is created before the program starts.
QProcessEnvironment privateProfile(const QTemporaryDir& dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString sub = dir.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(sub);
        environment.insert(QString::fromLatin1(name), sub);
    }
    return environment;
}

// The page goes inline as a data: URL, percent-encoded so characters such as '#' and '%' reach the
// page unchanged. --app opens a bare application window, and `extra` arguments come before it.
std::unique_ptr<Program> startChromium(const QString& html, const QTemporaryDir& dir, const QStringList& extra)
{
    const QString page = QStringLiteral("data:text/html;charset=utf-8,") + QString::fromLatin1(QUrl::toPercentEncoding(html));
    return std::make_unique<Program>(
        QStringLiteral("chromium"),
        QStringList{QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("chromium")),
                    QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"), QStringLiteral("--password-store=basic"),
                    QStringLiteral("--disable-gpu")}
            + extra + QStringList{QStringLiteral("--app=") + page});
}

// The write helper returns the file's path even when opening fails.
std::unique_ptr<Program> startFirefox(const QString& html, const QTemporaryDir& dir, QProcessEnvironment environment)
{
    const auto write = [&](const QString& name, const QByteArray& contents) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(contents);
        return file.fileName();
    };
    // A file URL is used for the page rather than a data: URL; the profile folder must exist
    // before user.js goes into it.
    const QString file = write(QStringLiteral("page.html"), html.toUtf8());
    const QString profile = dir.filePath(QStringLiteral("firefox"));
    QDir().mkpath(profile);
    write(QStringLiteral("firefox/user.js"),
          "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
          "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
          "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
          "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
          "user_pref(\"accessibility.force_disabled\", -1);\n");
    // Only the XDG entries of the private profile are merged into the caller's environment, so the
    // caller's other variables are kept.
    const QProcessEnvironment own = privateProfile(dir);
    for (const QString& name : own.keys())
        if (name.startsWith(QLatin1String("XDG_"))) environment.insert(name, own.value(name));
    environment.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
    // --no-remote and --new-instance keep this start from handing the page to an already running
    // Firefox.
    return std::make_unique<Program>(QStringLiteral("firefox-esr"),
                                     QStringList{QStringLiteral("--no-remote"), QStringLiteral("--new-instance"),
                                                 QStringLiteral("--profile"), profile, QUrl::fromLocalFile(file).toString()},
                                     environment);
}

// In the page script `e` is the editor, reached through its id. at() measures a DOM position as
// the length of the text from the editor's start up to it, so the rich editor's caret is in UTF-16
// units like the textarea's. Keydowns of modifier keys alone are skipped, so Ctrl+Shift+b logs one
// entry, "C-S-b". For start 13 and length 8 the selection is 13 to 21, and the title reads like
// "C-b|insertText|14,14|…|end".
QString browserTestPage(const QString& text, qsizetype start, qsizetype length, bool rich)
{
    // Offsets in the page's script count UTF-16 units, as ours do.
    const QString editor = rich ? QStringLiteral("<div id=e contenteditable>%1</div>")
                                : QStringLiteral("<textarea id=e cols=60>%1</textarea>");
    return QStringLiteral(
               "<!doctype html><meta charset=utf-8><title>-</title>%1<script>"
               "const keys = [], inputs = [];"
               "const area = e.tagName == 'TEXTAREA';"
               "function at(node, offset) { const r = document.createRange(); r.selectNodeContents(e);"
               "  r.setEnd(node, offset); return r.toString().length; }"
               "function caret() { if (area) return e.selectionStart + ',' + e.selectionEnd;"
               "  const s = getSelection(); if (!s.rangeCount) return '-'; const r = s.getRangeAt(0);"
               "  return at(r.startContainer, r.startOffset) + ',' + at(r.endContainer, r.endOffset); }"
               "function report() { document.title = [keys.join(' '), inputs.join(' '), caret(),"
               "  area ? e.value : e.textContent, 'end'].join('|'); }"
               "e.addEventListener('keydown', k => { if (['Control', 'Shift', 'Alt', 'Meta'].includes(k.key)) return;"
               "  keys.push((k.ctrlKey ? 'C-' : '') + (k.shiftKey ? 'S-' : '') + (k.altKey ? 'A-' : '') + k.key); report(); });"
               "e.addEventListener('input', i => { inputs.push(i.inputType); report(); });"
               "document.addEventListener('selectionchange', report);"
               "e.focus();"
               "if (area) e.setSelectionRange(%2, %3);"
               "else getSelection().setBaseAndExtent(e.firstChild, %2, e.firstChild, %3);"
               "report();</script>")
        .arg(editor.arg(text))
        .arg(start)
        .arg(start + length);
}

// The path comes from the QM_TEST_EDITOR macro, a string literal fixed at build time.
std::unique_ptr<Program> startEditor(const QStringList& arguments)
{
    return std::make_unique<Program>(QStringLiteral(QM_TEST_EDITOR), arguments);
}

// A separate process reads the clipboard through the X server rather than through this process's
// own Qt clipboard. It waits up to the default 15 s for that process to exit. Each output line is
// "format base64"; lines with no space, or that start with one, are skipped.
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

// Without a display, no window is made and ownsClipboard() stays false.
ForeignClipboardOwner::ForeignClipboardOwner() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display) return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_window, PropertyChangeMask);
    // A property change answers with the server's present time.
    const Atom stamp = XInternAtom(m_display, "QM_TEST_TIMESTAMP", False);
    // Appending zero bytes changes nothing but still produces a PropertyNotify carrying the
    // server's time. XWindowEvent blocks until that event arrives.
    XChangeProperty(m_display, m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
    XSetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD", False), m_window, event.xproperty.time);
    // The ownership is in effect before the constructor returns. No code here reads events, so
    // selection requests go unanswered.
    XSync(m_display, False);
}

// Closing the connection destroys its window, and the server then drops the window's clipboard
// ownership.
ForeignClipboardOwner::~ForeignClipboardOwner()
{
    if (m_display) XCloseDisplay(m_display);
}

bool ForeignClipboardOwner::ownsClipboard() const
{
    return m_display && XGetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD", False)) == m_window;
}

// Grabs the whole keyboard on the root window. m_holds is false when the grab is refused, e.g.
// because another client already holds it.
ForeignKeyboardGrab::ForeignKeyboardGrab() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display) return;
    m_holds = XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime)
        == GrabSuccess;
    XSync(m_display, False);
}

ForeignKeyboardGrab::~ForeignKeyboardGrab()
{
    if (!m_display) return;
    XUngrabKeyboard(m_display, CurrentTime);
    XCloseDisplay(m_display);
}

// The check is a substring test, so a value such as "ubuntu:GNOME" also matches. CreateSession
// returns the session's object path, and every later call is made on that path. Failures after
// creation are not checked.
void clickToFocusOnGnome()
{
    if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) return;
    // A remote-desktop session of mutter's own: its pointer is the user's hand.
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    auto bus = QDBusConnection::sessionBus();
    const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, QStringLiteral("CreateSession")));
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
        qWarning() << "no remote-desktop session for the click:" << created.errorMessage();
        return;
    }
    const QString path = created.arguments().first().value<QDBusObjectPath>().path();
    const QString session = service + QStringLiteral(".Session");
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, session, method);
        message.setArguments(arguments);
        bus.call(message);
    };
    call(QStringLiteral("Start"), {});
    call(QStringLiteral("NotifyPointerMotionRelative"), {1.0, 1.0}); // the pointer comes to be
    const int leftButton = 0x110; // BTN_LEFT
    // Press and then release, as one click.
    call(QStringLiteral("NotifyPointerButton"), {leftButton, true});
    call(QStringLiteral("NotifyPointerButton"), {leftButton, false});
    call(QStringLiteral("Stop"), {});
}

// The pid goes as a D-Bus uint32. Only warnings result, so callers must check the focus
// themselves. A false reply means no window of that pid was found, and the extension's window list
// is then logged to help diagnose it.
void activateOnGnome(ProcessId pid)
{
    if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) return;
    const auto hand = [](const QString& method, const QVariantList& arguments) {
        const QString name = QStringLiteral("org.quillmate.TestHand");
        QDBusMessage message = QDBusMessage::createMethodCall(name, QStringLiteral("/org/quillmate/TestHand"), name, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message);
    };
    const QDBusMessage reply = hand(QStringLiteral("Activate"), {uint(pid)});
    if (reply.type() != QDBusMessage::ReplyMessage) qWarning() << "no hand to bring the window to the front:" << reply.errorMessage();
    else if (!reply.arguments().value(0).toBool())
        qWarning() << "no window of" << pid << "to bring to the front among" << hand(QStringLiteral("Windows"), {}).arguments();
}

// An EWMH _NET_ACTIVE_WINDOW client message sent to the root window with these masks is how the
// window manager receives it. Source 2 marks the request as a pager's.
void activateAsPager(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // The request is flushed to the server before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
}

// Each poll times one SelectedText read. The counter grows on a read that returns a value in under
// 150 ms and drops to 0 on any slow or empty read. For reads of 40, 60, 300, 50, 30 and 20 ms the
// count goes 1, 2, 0, 1, 2, 3, and the sixth poll succeeds.
bool answersPromptly(Accessibility& ax, const AXElement& field, std::chrono::milliseconds timeout)
{
    int prompt = 0;
    return waitFor(
        [&] {
            QElapsedTimer timer;
            timer.start();
            const bool read = ax.readString(field, StringAttribute::SelectedText).has_value();
            prompt = read && timer.elapsed() < 150 ? prompt + 1 : 0;
            return prompt >= 3;
        },
        timeout);
}

// A poll succeeds only when the pid owns the active window and that application's focused element
// has the role "text" or "entry".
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
    // The last poll may have left a non-text element in `found` when the wait timed out, so it is
    // checked again here.
    if (!isText()) found.reset();
    if (!found) {
        // The diagnostic reads the state once more: frontmost pid, whether the application element
        // exists, and the focus's role.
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
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Gives 0 without a display or for an unknown or unmapped keysym name.
    KeyCode code(const QString& keysym) const
    {
        if (!m_display) return 0;
        return XKeysymToKeycode(m_display, XStringToKeysym(keysym.toLatin1().constData()));
    }
    void send(const QString& keysym, bool down)
    {
        // Keysyms with no keycode are silently skipped. XSync makes the faked event reach the
        // server before this returns.
        if (const KeyCode c = code(keysym)) XTestFakeKeyEvent(m_display, c, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    // XQueryKeymap fills a 256-bit vector, one bit per keycode; keycode 50 is byte 6, bit 2.
    bool isDown(const QString& keysym)
    {
        const KeyCode c = code(keysym);
        if (!c) return false;
        std::array<char, 32> keys{};
        XQueryKeymap(m_display, keys.data());
        return keys[c / 8] & (1 << (c % 8));
    }

private:
    Display* m_display;
};

} // namespace

// The Impl keeps Xlib types out of the header and holds one Keyboard, so a KeySender uses a single
// connection for its whole life.
struct KeySender::Impl {
    Keyboard keyboard;
};

KeySender::KeySender() : m_impl(std::make_unique<Impl>()) {}
KeySender::~KeySender() = default;

void KeySender::hold(const QStringList& keysyms)
{
    for (const auto& k : keysyms) m_impl->keyboard.send(k, true);
}

// Releases in reverse order: {Control_L, Shift_L, g} comes up as g, Shift_L, Control_L.
void KeySender::release(const QStringList& keysyms)
{
    for (auto it = keysyms.crbegin(); it != keysyms.crend(); ++it) m_impl->keyboard.send(*it, false);
}

// Each call builds a temporary KeySender and so opens and closes a connection of its own.
void holdKeys(const QStringList& keysyms) { KeySender().hold(keysyms); }

void releaseKeys(const QStringList& keysyms) { KeySender().release(keysyms); }

// The sleep blocks the thread without running Qt's event loop.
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

// XkbGetState reports the effective group, counted from 0: 1 while Russian is active under
// "us,ru". Without a display the answer is -1.
int activeKeyboardGroup()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XCloseDisplay(display);
    return state.group;
}

// The lock stays in force after this connection closes, until something changes the group.
void lockKeyboardGroup(int group)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XSync(display, False);
    XCloseDisplay(display);
}

bool keysymHasKey(const QString& keysym)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool has = XKeysymToKeycode(display, XStringToKeysym(keysym.toLatin1().constData())) != 0;
    XCloseDisplay(display);
    return has;
}

namespace {

// "-option" with an empty value first clears all XKB options, so options from an earlier layout do
// not pile up; the layout's own arguments may then add one. It fails on a start failure, a timeout
// of 15 s, or a nonzero exit.
bool setxkbmap(const QStringList& arguments)
{
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), QStringList{QStringLiteral("-option"), QString()} + arguments);
    return setxkbmap.waitForFinished(15000) && setxkbmap.exitCode() == 0;
}

} // namespace

// The alt and shift locals are read only while the static list is built on the first call. letterG
// is the keysym that the key producing "g" on US gives under that layout, e.g. Cyrillic_pe for
// Russian.
const std::vector<KeyboardLayout>& keyboardLayouts()
{
    const QString alt = QStringLiteral("Alt_L");
    const QString shift = QStringLiteral("Shift_L");
    static const std::vector<KeyboardLayout> layouts{
        {"de", {QStringLiteral("de")}, 0, {}, QStringLiteral("g")},
        {"fr", {QStringLiteral("fr")}, 0, {}, QStringLiteral("g")},
        {"us-dvorak", {QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak")}, 0, {}, QStringLiteral("g")},
        {"us,ru by Alt+Shift",
         {QStringLiteral("-layout"), QStringLiteral("us,ru"), QStringLiteral("-option"), QStringLiteral("grp:alt_shift_toggle")},
         1, {alt, shift}, QStringLiteral("Cyrillic_pe")},
        {"us,ru by Caps Lock",
         {QStringLiteral("-layout"), QStringLiteral("us,ru"), QStringLiteral("-option"), QStringLiteral("grp:caps_toggle")},
         1, {QStringLiteral("Caps_Lock")}, QStringLiteral("Cyrillic_pe")},
        {"ru", {QStringLiteral("ru")}, 0, {}, QStringLiteral("Cyrillic_pe")},
    };
    return layouts;
}

// A linear search by exact name; an unknown name throws invalid_argument carrying that name.
const KeyboardLayout& keyboardLayout(const char* name)
{
    for (const KeyboardLayout& layout : keyboardLayouts())
        if (std::strcmp(layout.name, name) == 0) return layout;
    throw std::invalid_argument(name);
}

// A layout without switch keys is locked straight into its group. Otherwise the group is checked
// before each tap, with at most 4 taps: under "us,ru by Alt+Shift" group 0 becomes 1 after one
// Alt_L+Shift_L tap, and the loop stops.
bool enterKeyboardGroup(const KeyboardLayout& layout)
{
    if (layout.switchKeys.isEmpty()) lockKeyboardGroup(layout.group); // a group locked before stays
    for (int tries = 0; tries < 4 && activeKeyboardGroup() != layout.group; ++tries) tapKeys(layout.switchKeys);
    return activeKeyboardGroup() == layout.group;
}

// The && means the group is not entered when setxkbmap failed.
bool useKeyboardLayout(const KeyboardLayout& layout) { return setxkbmap(layout.setxkbmap) && enterKeyboardGroup(layout); }

// Plain "us", with any options cleared by the setxkbmap helper.
bool resetKeyboardLayout() { return setxkbmap({QStringLiteral("us")}); }

} // namespace qm::test
