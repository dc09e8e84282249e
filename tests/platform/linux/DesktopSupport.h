#pragma once

#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/LinuxDesktop.h"
#include "platform/DefaultsStore.h"
#include "platform/KeyEvents.h"
#include "platform/Platform.h"
#include "platform/SecretStore.h"

#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <vector>

class QApplication;
struct _XDisplay; // Xlib's Display

namespace qm::test {

using namespace std::chrono_literals;

// The one QApplication of the test process.
QApplication& application();

// Runs the event loop until `condition` holds or `timeout` passes; the answer is the condition's.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s);
// Runs the event loop for a while (to let a program react before checking that nothing happened).
void settle(std::chrono::milliseconds duration);

class MemoryDefaults final : public DefaultsStore {
public:
    std::optional<QJsonValue> object(const QString& key) const override;
    void setObject(const QString& key, const QJsonValue& value) override { m_values.insert(key, value); }
    void removeObject(const QString& key) override { m_values.remove(key); }

private:
    QHash<QString, QJsonValue> m_values;
};

class MemorySecrets final : public SecretStore {
public:
    QCoro::Task<SecretRead> find(QString, QString) override { co_return SecretRead{SecretStatus::notFound, {}}; }
    QCoro::Task<SecretStatus> replace(QString, QString, QByteArray) override { co_return SecretStatus::notFound; }
    QCoro::Task<SecretStatus> add(QString, QString, QByteArray) override { co_return SecretStatus::failure; }
    QCoro::Task<SecretStatus> remove(QString, QString) override { co_return SecretStatus::notFound; }
};

// The desktop's key presses, with a record of each one asked for: a program that should get no key
// must not get one.
class RecordedKeys final : public KeyEvents {
public:
    explicit RecordedKeys(KeyEvents& keys) : m_keys(keys) {}
    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override
    {
        sent.push_back(key);
        return m_keys.press(key, target);
    }
    bool canReach(ProcessId target) override { return m_keys.canReach(target); }
    std::vector<KeyPress> sent;

private:
    KeyEvents& m_keys;
};

inline Platform withKeys(Platform platform, KeyEvents& keys)
{
    return Platform{platform.accessibility, keys,           platform.workspace,       platform.clipboard,
                    platform.clock,         platform.defaults, platform.secrets,      platform.shortcut,
                    platform.textMeasurement, platform.htmlReader, platform.permission, platform.diagnostics,
                    platform.screens};
}

// The real desktop with in-memory stores.
struct Desktop {
    struct UsesApplication {
        UsesApplication() { application(); }
    } usesApplication; // first: the desktop's services need the application object
    MemoryDefaults defaults;
    MemorySecrets secrets;
    LinuxDesktop linux{defaults, secrets};
};

// A program started for one test and ended with it.
class Program {
public:
    Program(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ProcessId pid() const;
    bool running() const;
    void quit(); // ends it now and waits
    QProcess& process() { return m_process; }
    // Waits for a line on its standard output.
    bool waitForLine(const QByteArray& line, std::chrono::milliseconds timeout = 15s);
    // The test editor's text as it last reported it on its standard output.
    std::optional<QString> echoedText();
    // The key presses the test editor has reported so far, as Qt's key and modifiers.
    QStringList echoedKeyPresses();
    // Whether the test editor's window has the keyboard focus, as it last reported it.
    bool focused();
    // How many times the program has printed this line so far.
    qsizetype timesSaid(const QByteArray& line);

private:
    QProcess m_process;
    QByteArray m_output;
};

// This environment with the XDG folders inside `dir`: a program's settings and session files of its own.
QProcessEnvironment privateProfile(const QTemporaryDir& dir);
// mousepad on a fresh file holding `text`; its own files live in `dir`.
std::unique_ptr<Program> startMousepad(const QString& text, const QTemporaryDir& dir);
// LibreOffice Writer on a document holding `text` in one paragraph, in a profile of its own in `dir`;
// `environment` chooses its face (SAL_USE_VCLPLUGIN) where the caller does.
std::unique_ptr<Program> startWriter(const QString& text, const QTemporaryDir& dir, QProcessEnvironment environment);
// Chromium in an application window showing `html`, with its accessibility switched on; `extra`
// arguments go before the page (a Wayland session's --ozone-platform).
std::unique_ptr<Program> startChromium(const QString& html, const QTemporaryDir& dir, const QStringList& extra = {});
// Firefox ESR on `html` in a profile of its own in `dir`, with its accessibility switched on.
std::unique_ptr<Program> startFirefox(const QString& html, const QTemporaryDir& dir,
                                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
// A page with one editor (a text area, or a rich contenteditable one) holding `text` with the range
// from `start`, `length` long selected. The page reports in its title what the user would see:
// "keys|inputs|caret|text|end", every key and input that reached the editor, the caret, the text.
QString browserTestPage(const QString& text, qsizetype start, qsizetype length, bool rich);
// The Qt test editor with its command-line options (see TestEditor.cpp).
std::unique_ptr<Program> startEditor(const QStringList& arguments);

// What another program (the test editor with --dump-clipboard) finds on the clipboard: format to bytes.
QHash<QString, QByteArray> clipboardSeenByAnotherProgram();

// Another X client that takes the clipboard at the server's present time, newer than any event our
// own connection has seen, and holds it (answering no requests) while it lives.
class ForeignClipboardOwner {
public:
    ForeignClipboardOwner();
    ~ForeignClipboardOwner();
    ForeignClipboardOwner(const ForeignClipboardOwner&) = delete;
    ForeignClipboardOwner& operator=(const ForeignClipboardOwner&) = delete;
    bool ownsClipboard() const;

private:
    ::_XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
};

// Another X client that holds the whole keyboard while it lives, as a desktop's shortcut daemon does
// while the user still holds its keys (and our own shortcut's grab does until the key comes up).
class ForeignKeyboardGrab {
public:
    ForeignKeyboardGrab();
    ~ForeignKeyboardGrab();
    ForeignKeyboardGrab(const ForeignKeyboardGrab&) = delete;
    ForeignKeyboardGrab& operator=(const ForeignKeyboardGrab&) = delete;
    bool holds() const { return m_holds; }

private:
    ::_XDisplay* m_display = nullptr;
    bool m_holds = false;
};

// Accents and an emoji: GTK counts the emoji as one code point, the seam as two UTF-16 units.
inline const QString sampleText = QStringLiteral("Ça va? Héllo 😀 wörld, und mehr.");
inline const TextRange emojiRange{13, 8};
inline const QString emojiSelection = QStringLiteral("😀 wörld");

// Waits until the program owns the active window and its focused element is a text field.
std::optional<AXElement> waitForFocusedText(LinuxDesktop& desktop, ProcessId pid, std::chrono::milliseconds timeout = 15s);

// A program still laying out its document, or starved by other work on the machine, can take
// longer over one accessibility call than the engine waits (LibreOffice beside a build). The
// document is ready once a few reads in a row come back well within that limit.
bool answersPromptly(Accessibility& ax, const AXElement& field, std::chrono::milliseconds timeout);

// The user clicks where the pointer is (the middle of the screen, where GNOME opens new windows in the
// headless session): GNOME gives a new window the focus only then. Elsewhere new windows take it themselves.
void clickToFocusOnGnome();
// The user brings the program's window to the front from GNOME's window list (the headless session's
// test extension). Unlike a click it never toggles the overview (where the pointer may be on its
// button), which would keep the keyboard from a program that already had the focus.
void activateOnGnome(ProcessId pid);
// The user picks an X11 window of ours in the window list: a pager's request, which window managers grant
// whatever their focus-stealing rules (GNOME stacks a new window below the focused one otherwise).
void activateAsPager(unsigned long window);

// The user's keyboard, through XTest: press keys (X keysym names) in order, or release them in reverse.
void holdKeys(const QStringList& keysyms);
void releaseKeys(const QStringList& keysyms);
void tapKeys(const QStringList& keysyms, std::chrono::milliseconds held = 10ms);
// The same on a connection opened once: a benchmark's clock starts at a key's press, not at the
// opening of a connection to the server.
class KeySender {
public:
    KeySender();
    ~KeySender();
    KeySender(const KeySender&) = delete;
    KeySender& operator=(const KeySender&) = delete;
    void hold(const QStringList& keysyms);
    void release(const QStringList& keysyms);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
// Whether a key (keysym name) is down now.
bool keyIsDown(const QString& keysym);
// The keyboard group in force, and whether any key gives a keysym (name) in any group.
int activeKeyboardGroup();
void lockKeyboardGroup(int group);
bool keysymHasKey(const QString& keysym);

// A keyboard layout people use, set with setxkbmap, and the group they work in.
struct KeyboardLayout {
    const char* name;
    QStringList setxkbmap;
    int group;              // the group the user works in
    QStringList switchKeys; // how the user gets there
    QString letterG;        // the keysym the shortcut's key gives then
};
// de, fr, us-dvorak, us,ru (Russian active, by Alt+Shift and by Caps Lock), ru.
const std::vector<KeyboardLayout>& keyboardLayouts();
const KeyboardLayout& keyboardLayout(const char* name);
// Sets the layout (and only its options) and goes to its group as the user does.
bool useKeyboardLayout(const KeyboardLayout& layout);
bool enterKeyboardGroup(const KeyboardLayout& layout);
bool resetKeyboardLayout();

} // namespace qm::test
