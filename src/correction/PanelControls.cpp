/*
 * Provides three small widgets for the correction panel. A button painted by hand runs a stored
 * callback. A read-only text view reapplies a fixed line spacing after every content change. A
 * label is drawn as a keycap. Colours come from DesktopTheme and each widget's palette, so the
 * controls follow light and dark windows.
 */
#include "correction/PanelControls.h"

#include "correction/DesktopTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>

namespace qm {

NativeActionButton::NativeActionButton(const QString& title, bool isPrimary, int minimumHeight, int fontSize,
                                       std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent), m_isPrimary(isPrimary), m_minimumHeight(minimumHeight), m_action(std::move(action))
{
    QFont f = font();
    f.setPixelSize(fontSize);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(minimumHeight);
    connect(this, &QPushButton::clicked, this, [this] {
        // An empty function makes the button inert rather than failing on click.
        if (m_action) m_action();
    });
}

QSize NativeActionButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Width is the text advance plus 32 px of padding, and height is the larger of the minimum and
    // font height plus 12; for example, a font height of 17 with a minimum of 28 gives 29.
    return QSize(metrics.horizontalAdvance(text()) + 32, std::max(m_minimumHeight, metrics.height() + 12));
}

void NativeActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px stroke on pixel centres so it is neither blurred nor
    // clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor title = DesktopTheme::secondaryText(palette());
    // A primary button is always filled and outlined and darkens 10% while pressed; other buttons
    // draw only a faint tint, 5% on hover and 10% when pressed.
    if (m_isPrimary) {
        QColor fill = DesktopTheme::primaryFill();
        if (isDown()) fill = fill.darker(110);
        painter.setPen(QPen(DesktopTheme::primaryBorder(), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 10, 10);
        title = DesktopTheme::primaryTitle();
    } else if (isDown() || underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesktopTheme::withAlpha(palette().color(QPalette::WindowText), isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(box, 8, 8);
    }
    // A disabled button dims its title to 45% alpha in either style.
    if (!isEnabled()) title = DesktopTheme::withAlpha(title, 0.45);
    painter.setPen(title);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

AttributedTextScrollView::AttributedTextScrollView(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // A thin scroller that keeps inside the box's rounded outline.
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"
                                 "QScrollBar:vertical { width: 6px; margin: 8px 3px 8px 0; background: transparent; }"
                                 "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45); border-radius: 1px;"
                                 " min-height: 24px; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    document()->setDocumentMargin(8);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        // Spacing is reapplied only after a positive value was set; zero keeps the document's
        // default spacing.
        if (m_lineSpacing > 0) applyLineSpacing();
    });
}

void AttributedTextScrollView::setLineSpacing(int pixels)
{
    m_lineSpacing = pixels;
    applyLineSpacing();
}

void AttributedTextScrollView::applyLineSpacing()
{
    QTextBlockFormat format;
    // LineDistanceHeight adds m_lineSpacing pixels between lines instead of fixing the total line
    // height.
    format.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(document());
    // Without the blocker, the merge would emit contentsChanged and call this method again from
    // the connection above.
    const QSignalBlocker blocker(document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

KeycapView::KeycapView(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(17);
    f.setBold(true);
    setFont(f);
    setContentsMargins(10, 6, 10, 6);
    setAlignment(Qt::AlignCenter);
}

void KeycapView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    painter.setPen(QPen(DesktopTheme::withAlpha(primary, 0.10), 1));
    painter.setBrush(DesktopTheme::withAlpha(primary, 0.08));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The painter ends before QLabel paints the text over the keycap, since the widget cannot have
    // two active painters.
    painter.end();
    QLabel::paintEvent(event);
}

} // namespace qm
