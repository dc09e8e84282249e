// A small editor for the desktop tests: a text field and an Edit menu with Copy and Paste.
//   --text TEXT             initial text
//   --select START LENGTH   selection in UTF-16 units
//   --mode normal           the text field as Qt exposes it to accessibility
//   --mode hidden           exposes no text at all (captures must go through the clipboard)
//   --mode refuse-writes    text can be read but not written through accessibility
//   --mode selection-only   the selection can be read and written, the whole value cannot be read
//   --mode focus-child      the focus sits on a child of the text field
//   --mode slow-writes      as normal, but each accessible write takes a second before it is done
//                           (a busy program that answers after the caller's time limit)
//   --later-copies-late MS  the first copy (Copy item or Ctrl+C) at once, every later one MS later;
//                           each prints "copied N" once it is on the clipboard
// Every change of the text is printed as "text " and the text in base64, for checks from outside;
// every key press the field gets (but modifiers and locks) as "key " with Qt's key and modifiers.
//   --own-clipboard TEXT HTML   no window: puts TEXT, HTML, a small PNG and an empty mark format
//                               (application/x-qm-copy-mark) on the clipboard and keeps it
//   --dump-clipboard        no window: prints each clipboard format and its bytes (base64), then quits
// Prints "ready" once the window is shown (or the clipboard owned), "focused" each time its window
// gets the keyboard focus and "unfocused" each time it loses it.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

class EditorField : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    int laterCopiesDelayMs = 0;

    // The Copy item and Ctrl+C both end here.
    void requestCopy()
    {
        const int number = ++m_copies;
        auto copyNow = [this, number] {
            copy();
            std::printf("copied %d\n", number);
            std::fflush(stdout);
        };
        if (number == 1 || laterCopiesDelayMs <= 0) copyNow();
        else QTimer::singleShot(laterCopiesDelayMs, this, copyNow);
    }

protected:
    // Every key but a modifier or a lock that reaches the field, typed or not: a check that no key
    // got through needs all.
    void keyPressEvent(QKeyEvent* event) override
    {
        static const QList<int> modifiers{Qt::Key_Control, Qt::Key_Alt,      Qt::Key_Shift,       Qt::Key_Meta,
                                          Qt::Key_Super_L, Qt::Key_Super_R,  Qt::Key_AltGr,       Qt::Key_CapsLock,
                                          Qt::Key_NumLock, Qt::Key_Mode_switch, Qt::Key_unknown};
        // A key Qt has no name for that types nothing is a layout switch (ISO_Next_Group): the user's own.
        const bool layoutSwitch = event->key() == 0 && event->text().isEmpty();
        if (!modifiers.contains(event->key()) && !layoutSwitch) {
            std::printf("key %d %d\n", event->key(), static_cast<int>(event->modifiers()));
            std::fflush(stdout);
        }
        if (event->matches(QKeySequence::Copy)) requestCopy();
        else QPlainTextEdit::keyPressEvent(event);
    }

private:
    int m_copies = 0;
};

enum class Mode { normal, hidden, refuseWrites, selectionOnly, focusChild, slowWrites };
Mode mode = Mode::normal; // set once in main, before any accessibility query

// A stand-in for the caret: a child of the text field that holds the focus, so that the text is
// found one level up.
class CaretAccessible : public QAccessibleInterface {
public:
    explicit CaretAccessible(QAccessibleInterface* field) : m_field(field) {}
    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_field->window(); }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_field; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return m_field->rect(); }
    QAccessible::Role role() const override { return QAccessible::Client; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.focused = true;
        return s;
    }

private:
    QAccessibleInterface* m_field;
};

// The text field as odd programs expose it: text without writes (refuse-writes), the selection and
// writes without the whole value (selection-only), or the focus on a child (focus-child).
class CustomTextAccessible : public QAccessibleWidget,
                             public QAccessibleTextInterface,
                             public QAccessibleEditableTextInterface {
public:
    explicit CustomTextAccessible(EditorField* field) : QAccessibleWidget(field, QAccessible::EditableText)
    {
        if (mode == Mode::focusChild) {
            m_caret = new CaretAccessible(this);
            QAccessible::registerAccessibleInterface(m_caret);
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface && mode != Mode::refuseWrites)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    int childCount() const override { return m_caret ? 1 : 0; }
    QAccessibleInterface* child(int index) const override { return m_caret && index == 0 ? m_caret : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override { return child && child == m_caret ? 0 : -1; }
    QAccessibleInterface* focusChild() const override { return m_caret; }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        if (m_caret) s.focused = false;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && mode != Mode::selectionOnly) return all();
        return QAccessibleWidget::text(t);
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        const QTextCursor c = field()->textCursor();
        if (index == 0 && c.hasSelection()) {
            *start = c.selectionStart();
            *end = c.selectionEnd();
        }
    }
    int selectionCount() const override { return field()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { setCursorPosition(cursorPosition()); }
    void setSelection(int, int start, int end) override
    {
        QTextCursor c = field()->textCursor();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        field()->setTextCursor(c);
    }
    int cursorPosition() const override { return field()->textCursor().position(); }
    void setCursorPosition(int position) override
    {
        QTextCursor c = field()->textCursor();
        c.setPosition(position);
        field()->setTextCursor(c);
    }
    QString text(int start, int end) const override
    {
        const QString text = all();
        if (end < 0 || end > text.size()) end = static_cast<int>(text.size());
        if (start < 0 || start > end) return {};
        return text.mid(start, end - start);
    }
    // Without the whole value the text seems empty to anyone who asks for all of it.
    int characterCount() const override { return mode == Mode::selectionOnly ? 0 : static_cast<int>(all().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override
    {
        if (mode == Mode::slowWrites) QThread::msleep(1000);
        QTextCursor c = field()->textCursor();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        c.insertText(text);
        field()->setTextCursor(c);
    }

private:
    EditorField* field() const { return static_cast<EditorField*>(widget()); }
    QString all() const { return field()->toPlainText(); }

    CaretAccessible* m_caret = nullptr;
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("EditorField") || !object || !object->isWidgetType()) return nullptr;
    auto* field = static_cast<EditorField*>(object);
    switch (mode) {
    case Mode::normal:
        return nullptr; // Qt's own text-edit interface
    case Mode::hidden:
        return new QAccessibleWidget(field, QAccessible::EditableText);
    case Mode::refuseWrites:
    case Mode::selectionOnly:
    case Mode::focusChild:
    case Mode::slowWrites:
        return new CustomTextAccessible(field);
    }
    return nullptr;
}

void announceReady()
{
    std::puts("ready");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qm-test-editor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillmate.TestEditor"));
    const QStringList args = QApplication::arguments();

    QString text;
    int laterCopiesDelayMs = 0;
    int selectStart = -1;
    int selectLength = 0;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == u"--text" && i + 1 < args.size()) {
            text = args.at(++i);
        } else if (arg == u"--name" && i + 1 < args.size()) {
            QApplication::setApplicationName(args.at(++i)); // as another program names itself
        } else if (arg == u"--select" && i + 2 < args.size()) {
            selectStart = args.at(++i).toInt();
            selectLength = args.at(++i).toInt();
        } else if (arg == u"--later-copies-late" && i + 1 < args.size()) {
            laterCopiesDelayMs = args.at(++i).toInt();
        } else if (arg == u"--mode" && i + 1 < args.size()) {
            const QString m = args.at(++i);
            mode = m == u"hidden"          ? Mode::hidden
                : m == u"refuse-writes"    ? Mode::refuseWrites
                : m == u"selection-only"   ? Mode::selectionOnly
                : m == u"focus-child"      ? Mode::focusChild
                : m == u"slow-writes"      ? Mode::slowWrites
                                           : Mode::normal;
        } else if (arg == u"--own-clipboard" && i + 2 < args.size()) {
            auto* mime = new QMimeData;
            mime->setData(QStringLiteral("text/plain"), args.at(i + 1).toUtf8());
            mime->setData(QStringLiteral("text/html"), args.at(i + 2).toUtf8());
            QImage image(3, 2, QImage::Format_RGB32);
            image.fill(QColor(200, 30, 40));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            mime->setData(QStringLiteral("image/png"), png);
            mime->setData(QStringLiteral("application/x-qm-copy-mark"), QByteArray(""));
            QApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
            QTimer::singleShot(0, &announceReady);
            return QApplication::exec();
        } else if (arg == u"--dump-clipboard") {
            if (const QMimeData* mime = QApplication::clipboard()->mimeData(QClipboard::Clipboard)) {
                for (const QString& format : mime->formats())
                    std::printf("%s %s\n", qPrintable(format), mime->data(format).toBase64().constData());
            }
            std::fflush(stdout);
            return 0;
        }
    }
    QAccessible::installFactory(&accessibleFactory);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmate Test Editor"));
    auto* field = new EditorField(&window);
    field->laterCopiesDelayMs = laterCopiesDelayMs;
    field->setPlainText(text);
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] {
        std::printf("text %s\n", field->toPlainText().toUtf8().toBase64().constData());
        std::fflush(stdout);
    });
    window.setCentralWidget(field);
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
    QAction* copy = edit->addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, field, &EditorField::requestCopy);
    QAction* paste = edit->addAction(QStringLiteral("Paste"));
    paste->setShortcut(QKeySequence::Paste);
    QObject::connect(paste, &QAction::triggered, field, &QPlainTextEdit::paste);
    if (selectStart >= 0) {
        QTextCursor c = field->textCursor();
        c.setPosition(selectStart);
        c.setPosition(selectStart + selectLength, QTextCursor::KeepAnchor);
        field->setTextCursor(c);
    }
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, &window, [](QWindow* focused) {
        std::puts(focused ? "focused" : "unfocused");
        std::fflush(stdout);
    });
    window.resize(520, 360);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer::singleShot(0, &announceReady);
    return QApplication::exec();
}

#include "TestEditor.moc"
