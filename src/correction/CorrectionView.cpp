/*
 * The correction panel's content widget. build creates every block once: a header with a busy bar,
 * an error box with a recovery button, the shortcut hint, the two-pane comparison, a result box
 * with the no-improvement line, a blurred preview shown while waiting, and the actions. refresh
 * runs on the view model's and settings' change signals and shows at most one of the main blocks,
 * chosen from CorrectionPanelState and sized with CorrectionPanelLayout. The error block shows
 * beside it whenever there is an error. The accessors at the end read back what refresh put on
 * screen.
 */
#include "correction/CorrectionView.h"

#include "correction/ChangeHighlightBuilder.h"
#include "correction/CorrectionPanelControl.h"
#include "correction/CorrectionPanelLayout.h"
#include "correction/CorrectionViewModel.h"
#include "correction/DesktopTheme.h"
#include "correction/PanelControls.h"
#include "platform/Platform.h"
#include "settings/AccountActions.h"
#include "settings/CaptureHotkey.h"
#include "settings/CaptureHotkeyRecorder.h"
#include "settings/Settings.h"
#include "settings/SettingsOnboardingPolicy.h"

#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace qm {

namespace {

QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    // Copies the base font, so the family stays and only the pixel size and weight change.
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

constexpr int subheadlinePixels = 14;
constexpr int captionPixels = 12;

// A text box of the main area: the editor fill in a rounded outline of radius 12.
class TextBox final : public QFrame {
public:
    // Padding on every side: 0 for the text views, 12 for the waiting label.
    explicit TextBox(QWidget* child, int padding = 0)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(DesktopTheme::editorStroke(palette()), 1));
        painter.setBrush(DesktopTheme::editorFill(palette()));
        // Inset by half a pixel, so the 1-pixel antialiased stroke lands on pixel centres inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// The error box: red at 10 % behind the message, corners of radius 6.
class ErrorBox final : public QFrame {
public:
    explicit ErrorBox(QLabel* text)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesktopTheme::withAlpha(DesktopTheme::errorText(palette()), 0.10));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

QLabel* secondaryLabel(const QString& text, int pixels, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so a label never reads its text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(label->font(), pixels, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DesktopTheme::secondaryText(p));
    label->setPalette(p);
    return label;
}

AttributedTextScrollView* textView(int pixels, int lineSpacing)
{
    auto* view = new AttributedTextScrollView;
    view->setFont(pixelFont(view->font(), pixels));
    // The document's default font is set as well, so text that ChangeHighlightBuilder inserts with
    // colour-only formats takes the same size.
    view->document()->setDefaultFont(view->font());
    view->setLineSpacing(lineSpacing);
    return view;
}

} // namespace

CorrectionView::CorrectionView(CorrectionViewModel& viewModel, Settings& settings, Platform& platform, Options options,
                               QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_settings(settings), m_platform(platform), m_options(std::move(options)),
      m_noImprovement(m_options.noImprovementSeed ? NoImprovementMessage(*m_options.noImprovementSeed)
                                                  : NoImprovementMessage())
{
    setFixedWidth(CorrectionPanelLayout::viewWidth);
    setFocusPolicy(Qt::NoFocus);
    build();
    // Every one of these signals leads to a full refresh.
    connect(&m_viewModel, &CorrectionViewModel::stateChanged, this, &CorrectionView::refresh);
    connect(&m_settings, &Settings::showChangesChanged, this, &CorrectionView::refresh);
    connect(&m_settings, &Settings::subscriptionStatusRawChanged, this, &CorrectionView::refresh);
    // The hotkey recorder is optional; without it, the hint reads the shortcut stored in the
    // defaults.
    if (m_options.hotkey) connect(m_options.hotkey, &CaptureHotkeyRecorder::changed, this, &CorrectionView::refresh);
    // Run once now, so the first showing matches the current state.
    refresh();
}

void CorrectionView::build()
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->addWidget(secondaryLabel(QStringLiteral("Quillmate says:"), subheadlinePixels, QFont::Medium, this));
    header->addStretch(1);
    m_busy = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(48, 6);
    header->addWidget(m_busy);
    stack->addLayout(header);

    // Error block. Its messages carry outside text (a server's words, a raw error page, program
    // names): never read as markup.
    m_errorText = new QLabel(this);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorText->setFont(pixelFont(m_errorText->font(), captionPixels));
    m_errorBox = new ErrorBox(m_errorText);
    m_errorBlock = new QWidget(this);
    auto* errorBlock = new QVBoxLayout(m_errorBlock);
    errorBlock->setContentsMargins(0, 0, 0, 0);
    errorBlock->setSpacing(8);
    errorBlock->addWidget(m_errorBox);
    stack->addWidget(m_errorBlock);
    // Parented to the error block and hidden by refresh unless the message maps to an action.
    m_recovery = new QPushButton(m_errorBlock);
    m_recovery->setFocusPolicy(Qt::NoFocus);
    m_recovery->setCursor(Qt::PointingHandCursor);
    connect(m_recovery, &QPushButton::clicked, this, [this] {
        // Checked again at click time, since a later refresh may have cleared the action.
        if (m_recoveryAction) performRecoveryAction(*m_recoveryAction);
    });
    errorBlock->addWidget(m_recovery, 0, Qt::AlignLeft);

    // Hint.
    m_hint = new QWidget(this);
    auto* hint = new QVBoxLayout(m_hint);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    // The 30-pixel spacers above and below set the hint apart from the blocks around it.
    hint->addSpacerItem(new QSpacerItem(0, 30, QSizePolicy::Minimum, QSizePolicy::Preferred));
    m_hintLine = secondaryLabel(QString(), subheadlinePixels, QFont::Normal, m_hint);
    m_hintLine->setWordWrap(true);
    m_hintLine->setAlignment(Qt::AlignHCenter);
    hint->addWidget(m_hintLine); // the full width: a line that changes with the shortcut is never cut
    m_keycapRow = new QWidget(m_hint);
    auto* caps = new QHBoxLayout(m_keycapRow);
    caps->setContentsMargins(0, 0, 0, 0);
    caps->setSpacing(8);
    hint->addWidget(m_keycapRow, 0, Qt::AlignHCenter);
    hint->addSpacerItem(new QSpacerItem(0, 30, QSizePolicy::Minimum, QSizePolicy::Preferred));
    stack->addWidget(m_hint);

    // Comparison.
    m_comparison = new QWidget(this);
    auto* comparison = new QVBoxLayout(m_comparison);
    comparison->setContentsMargins(0, 0, 0, 0);
    comparison->setSpacing(0);
    m_originalPane = textView(CorrectionPanelLayout::bodyFontPixelSize, 0);
    m_correctedPane = textView(CorrectionPanelLayout::bodyFontPixelSize, 0);
    comparison->addWidget(secondaryLabel(QStringLiteral("Original"), captionPixels, QFont::Normal, m_comparison));
    comparison->addWidget(new TextBox(m_originalPane));
    comparison->addSpacing(12);
    comparison->addWidget(secondaryLabel(QStringLiteral("Result"), captionPixels, QFont::Normal, m_comparison));
    comparison->addWidget(new TextBox(m_correctedPane));
    stack->addWidget(m_comparison);

    // Result (also the original of the no-improvement state) and the no-improvement line.
    m_result = textView(CorrectionPanelLayout::bodyFontPixelSize, 4);
    m_resultBox = new TextBox(m_result);
    stack->addWidget(m_resultBox);
    m_noImprovementLabel = secondaryLabel(QString(), subheadlinePixels, QFont::Medium, this);
    m_noImprovementLabel->setAlignment(Qt::AlignCenter);
    m_noImprovementLabel->setWordWrap(true);
    m_noImprovementLabel->setMinimumHeight(40);
    stack->addWidget(m_noImprovementLabel);

    // The original while waiting, blurred at half strength.
    m_waiting = new QLabel;
    m_waiting->setTextFormat(Qt::PlainText); // the user's selection, shown as it is
    m_waiting->setWordWrap(true);
    m_waiting->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_waiting->setFont(pixelFont(m_waiting->font(), CorrectionPanelLayout::bodyFontPixelSize));
    // The label is the effect's parent, so the effect goes with it.
    auto* blur = new QGraphicsBlurEffect(m_waiting);
    blur->setBlurRadius(2);
    m_waiting->setGraphicsEffect(blur);
    m_waitingBox = new TextBox(m_waiting, 12);
    stack->addWidget(m_waitingBox);

    // The stretch pushes the actions to the bottom of the view's fixed height.
    stack->addStretch(1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    // The divider takes the editor stroke colour from the palette as it is when build runs.
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(DesktopTheme::editorStroke(palette()).name(QColor::HexArgb)));
    // The divider sits with the actions, 8 above them.
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    actions->addWidget(divider);
    // Apply hands the correction to the view model; refresh decides whether it shows and whether
    // it is enabled.
    m_apply = new NativeActionButton(QStringLiteral("Quillit"), true, 42, 15, [this] { m_viewModel.applyCorrection(); },
                                     this);
    m_close = new NativeActionButton(QStringLiteral("Close"), false, 28, 13, [this] { close(); }, this);
    actions->addWidget(m_apply);
    actions->addWidget(m_close);
    stack->addLayout(actions);
}

CorrectionPanelState CorrectionView::panelState() const
{
    // Rebuilt from the view model and settings on each call; nothing is cached between refreshes.
    return CorrectionPanelState::make(m_viewModel.correctedText(), m_viewModel.originalText(), m_viewModel.isProcessing(),
                                      m_viewModel.errorMessage(), m_viewModel.changeAnnotations(),
                                      m_settings.showChanges());
}

void CorrectionView::refresh()
{
    const CorrectionPanelState state = panelState();
    TextMeasurement& measurement = m_platform.textMeasurement;
    // The view's height is set first from the whole state, and the fixed heights of the blocks
    // below fit inside it.
    setFixedHeight(int(CorrectionPanelLayout::contentHeight(state, measurement)));

    m_busy->setVisible(state.isProcessing);

    // An error counts as present even when its message is empty: the block still shows, and the
    // layout gives it the 92 default.
    const bool hasError = state.errorMessage.has_value();
    m_errorBlock->setVisible(hasError);
    QPalette errorPalette = m_errorText->palette();
    errorPalette.setColor(QPalette::WindowText, DesktopTheme::errorText(palette()));
    m_errorText->setPalette(errorPalette);
    m_errorText->setText(state.errorMessage.value_or(QString()));
    // The action depends on both the message and the stored subscription status, so a billing
    // error switches between Subscribe and Manage Billing as the status changes.
    m_recoveryAction = hasError ? CorrectionErrorPresentationPolicy::recoveryAction(
                                      *state.errorMessage, AccountActions::subscriptionStatus(m_settings.subscriptionStatusRaw()))
                                : std::nullopt;
    m_recovery->setVisible(m_recoveryAction.has_value());
    if (m_recoveryAction) {
        m_recovery->setText(CorrectionErrorPresentationPolicy::title(*m_recoveryAction));
        const QColor accent = palette().color(QPalette::Highlight);
        m_recovery->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                                                 " padding: 3px 10px; font-size: 12px; font-weight: 600; }")
                                      .arg(accent.name(), palette().color(QPalette::HighlightedText).name()));
    }

    // The hint shows only when both texts are empty, whether or not a check is running or an error
    // is shown.
    const bool hint = state.originalText.isEmpty() && state.correctedText.isEmpty();
    m_hint->setVisible(hint);
    if (hint) showHint();

    // The main blocks take precedence in this order: comparison, result, no improvement, waiting.
    // Example: a check still running with only an original gives waiting.
    const bool comparison = !hint && state.showsApplySuggestion() && state.showsChangeComparison;
    const bool result = !hint && !comparison && state.showsApplySuggestion();
    const bool noImprovement = !hint && !comparison && !result && state.showsNoImprovementMessage();
    const bool waiting = !hint && !comparison && !result && !noImprovement && state.isProcessing;

    m_comparison->setVisible(comparison);
    if (comparison) {
        const QColor text = palette().color(QPalette::Text);
        ChangeHighlightBuilder::fillOriginal(*m_originalPane->document(), state.originalText, state.changeAnnotations, text);
        ChangeHighlightBuilder::fillCorrected(*m_correctedPane->document(), state.correctedText, state.changeAnnotations,
                                              text);
        // The heights go on each pane's TextBox, its parent, since the pane sits inside that box.
        m_originalPane->parentWidget()->setFixedHeight(int(CorrectionPanelLayout::paneHeight(measurement, state.originalText)));
        m_correctedPane->parentWidget()->setFixedHeight(
            int(CorrectionPanelLayout::paneHeight(measurement, state.correctedText)));
    }

    m_resultBox->setVisible(result || noImprovement);
    if (result || noImprovement) {
        const QString& shown = result ? state.correctedText : state.originalText;
        // The text is set again only when it differs, so a refresh that does not change it leaves
        // the view as it was.
        if (m_result->toPlainText() != shown) m_result->setPlainText(shown);
        m_resultBox->setFixedHeight(int(CorrectionPanelLayout::resultHeight(measurement, shown)));
    }
    // The message is refreshed from the state's key on every refresh, even while its line is
    // hidden.
    m_noImprovement.refresh(NoImprovementMessage::key(state));
    m_noImprovementLabel->setVisible(noImprovement);
    m_noImprovementLabel->setText(m_noImprovement.message());

    m_waitingBox->setVisible(waiting);
    if (waiting) {
        QPalette p = m_waiting->palette();
        // The waiting text is drawn at half the opacity of the normal text colour.
        p.setColor(QPalette::WindowText, DesktopTheme::withAlpha(palette().color(QPalette::Text), 0.5));
        m_waiting->setPalette(p);
        m_waiting->setText(state.originalText);
        m_waitingBox->setFixedHeight(int(CorrectionPanelLayout::waitingHeight(measurement, state.originalText)));
    }

    m_apply->setVisible(state.showsApplySuggestion());
    // Apply stays visible but is disabled while an apply is under way.
    m_apply->setEnabled(!m_viewModel.isApplying());
}

void CorrectionView::showHint()
{
    const SettingsOnboardingPolicy::ShortcutHint hint =
        m_options.hotkey ? SettingsOnboardingPolicy::shortcutHint(m_options.hotkey->combination(),
                                                                  m_options.hotkey->registration())
                         : SettingsOnboardingPolicy::shortcutHint(CaptureHotkey::current(m_platform.defaults),
                                                                  ShortcutRegistration::registered);
    m_hintLine->setText(hint.line);
    const QStringList& symbols = hint.keycaps;
    m_keycapRow->setVisible(!symbols.isEmpty());
    // The keycap widgets are rebuilt only when the symbols change.
    if (symbols == m_keycapTexts) return;
    m_keycapTexts = symbols;
    auto* row = static_cast<QHBoxLayout*>(m_keycapRow->layout());
    // takeAt(0) runs until the layout is empty, and each keycap widget and its layout item are
    // deleted.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& symbol : symbols) row->addWidget(new KeycapView(symbol, m_keycapRow), 0, Qt::AlignVCenter);
}

void CorrectionView::close()
{
    m_viewModel.reset();
    // With no panel set, only the view model is reset and the program hides itself.
    if (m_panel) m_panel->orderOut();
    m_platform.workspace.hideSelf();
}

void CorrectionView::performRecoveryAction(CorrectionRecoveryAction action)
{
    switch (action) {
    case CorrectionRecoveryAction::requestAccessibilityAccess:
        // Asks for access first, then opens the system settings where access is granted.
        m_platform.permission.request();
        m_platform.permission.openSettings();
        return;
    case CorrectionRecoveryAction::signIn:
        m_platform.workspace.activateSelf();
        if (m_options.openSettingsWindow) m_options.openSettingsWindow();
        return;
    case CorrectionRecoveryAction::subscribe:
    case CorrectionRecoveryAction::manageBilling: {
        const QUrl url = AccountActions::billingPageURL(m_settings.backendBaseURL(),
                                                        AccountActions::subscriptionStatus(m_settings.subscriptionStatusRaw()));
        // An invalid billing URL opens nothing.
        if (url.isValid()) m_platform.workspace.openURL(url);
        return;
    }
    }
}

QString CorrectionView::recoveryTitle() const
{
    return m_recoveryAction ? CorrectionErrorPresentationPolicy::title(*m_recoveryAction) : QString();
}

QString CorrectionView::noImprovementLine() const
{
    // isVisibleTo(this) judges visibility relative to this view, so the answer holds even while
    // the window itself is hidden.
    return m_noImprovementLabel->isVisibleTo(this) ? m_noImprovementLabel->text() : QString();
}

QString CorrectionView::hintLine() const
{
    return m_hint->isVisibleTo(this) ? m_hintLine->text() : QString();
}

QStringList CorrectionView::keycaps() const
{
    // Returns the symbols kept from the last rebuild of the keycap row.
    return m_hint->isVisibleTo(this) ? m_keycapTexts : QStringList();
}

} // namespace qm
