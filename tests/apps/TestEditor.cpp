// A small editor for the desktop tests: a text field and an Edit menu with Copy and Paste.
//   --text TEXT             initial text
//   --select START LENGTH   selection in UTF-16 units
//   --mode normal           the text field as Qt exposes it to accessibility
//   --mode hidden           exposes no text at all (captures must go through the clipboard)
//   --mode refuse-writes    text can be read but not written through accessibility
//   --own-clipboard TEXT HTML   no window: puts TEXT, HTML and a small PNG on the clipboard and keeps it
//   --dump-clipboard        no window: prints each clipboard format and its bytes (base64), then quits
// Prints "ready" once the window is shown (or the clipboard owned).
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>

namespace {

// A subclass with its own meta-object, so the accessibility factory can pick this field out by the
// class name "EditorField".
class EditorField : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
};

// Follows --mode; any value other than hidden or refuse-writes gives normal.
enum class Mode { normal, hidden, refuseWrites };
Mode mode = Mode::normal; // set once in main, before any accessibility query

// Text readable through accessibility, but without the editable-text interface, so writes are refused.
class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // Reports the EditableText role over the field.
    explicit ReadOnlyTextAccessible(EditorField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    // Only the text interface is answered here. Every other type, the editable-text one included,
    // goes to QAccessibleWidget.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // Claims editable, multi-line and selectable text even though writes are refused.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    // Value is the whole plain text; every other kind comes from the base class.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return field()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    // Only selection 0 exists. Any other index, or no selection, gives 0..0. start is never after
    // end, whatever the direction the selection was made in.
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
    // Adding a selection replaces the single one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        QTextCursor c = field()->textCursor();
        c.clearSelection();
        field()->setTextCursor(c);
    }
    // The index is ignored. The anchor goes to start and the cursor to end, so end < start makes a
    // backward selection.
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
    // An end below 0 or past the text means the text's end; a bad start gives empty. With "hello",
    // (1, -1) gives "ello" and (4, 2) gives "".
    QString text(int start, int end) const override
    {
        const QString all = field()->toPlainText();
        if (end < 0 || end > all.size()) end = static_cast<int>(all.size());
        if (start < 0 || start > end) return {};
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(field()->toPlainText().size()); }
    // No geometry: an empty rect, offset -1, no scrolling, and attributes as an empty range at the
    // offset.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    EditorField* field() const { return static_cast<EditorField*>(widget()); }
};

// Handles EditorField widgets only. A nullptr return leaves Qt's own interface in place. `mode` is
// read at query time.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("EditorField") || !object || !object->isWidgetType()) return nullptr;
    auto* field = static_cast<EditorField*>(object);
    switch (mode) {
    case Mode::normal:
        return nullptr; // Qt's own text-edit interface
    case Mode::hidden:
        // A plain widget with no text interface, so no text can be read through accessibility.
        return new QAccessibleWidget(field, QAccessible::EditableText);
    case Mode::refuseWrites:
        return new ReadOnlyTextAccessible(field);
    }
    return nullptr;
}

// Flushed so that a test reading the piped output sees "ready" at once rather than when a buffer
// fills.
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
    int selectStart = -1;
    int selectLength = 0;
    // Options are read left to right. One missing its operands is skipped as an unknown word.
    // --own-clipboard and --dump-clipboard end the parsing at once, so nothing else given affects
    // them.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == u"--text" && i + 1 < args.size()) {
            text = args.at(++i);
        } else if (arg == u"--select" && i + 2 < args.size()) {
            // toInt turns a non-number into 0.
            selectStart = args.at(++i).toInt();
            selectLength = args.at(++i).toInt();
        } else if (arg == u"--mode" && i + 1 < args.size()) {
            const QString m = args.at(++i);
            mode = m == u"hidden" ? Mode::hidden : m == u"refuse-writes" ? Mode::refuseWrites : Mode::normal;
        } else if (arg == u"--own-clipboard" && i + 2 < args.size()) {
            // The mime data is handed to the clipboard by setMimeData below. The 3×2 PNG is filled
            // with one colour.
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
            QApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
            QTimer::singleShot(0, &announceReady);
            // The process stays in its event loop, so it keeps owning and serving the clipboard.
            return QApplication::exec();
        } else if (arg == u"--dump-clipboard") {
            // With no clipboard data nothing is printed, and the exit code is still 0.
            if (const QMimeData* mime = QApplication::clipboard()->mimeData(QClipboard::Clipboard)) {
                for (const QString& format : mime->formats())
                    std::printf("%s %s\n", qPrintable(format), mime->data(format).toBase64().constData());
            }
            std::fflush(stdout);
            return 0;
        }
    }
    // Installed after parsing, so `mode` is final before the first accessibility query.
    QAccessible::installFactory(&accessibleFactory);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmate Test Editor"));
    auto* field = new EditorField(&window);
    field->setPlainText(text);
    window.setCentralWidget(field);
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
    QAction* copy = edit->addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, field, &QPlainTextEdit::copy);
    QAction* paste = edit->addAction(QStringLiteral("Paste"));
    paste->setShortcut(QKeySequence::Paste);
    QObject::connect(paste, &QAction::triggered, field, &QPlainTextEdit::paste);
    // Applied only when --select was given. A negative length makes a backward selection.
    if (selectStart >= 0) {
        QTextCursor c = field->textCursor();
        c.setPosition(selectStart);
        c.setPosition(selectStart + selectLength, QTextCursor::KeepAnchor);
        field->setTextCursor(c);
    }
    window.resize(520, 360);
    window.show();
    window.activateWindow();
    field->setFocus();
    // A zero timer fires once the event loop runs, which is after the show and focus requests are
    // queued.
    QTimer::singleShot(0, &announceReady);
    return QApplication::exec();
}

#include "TestEditor.moc"
