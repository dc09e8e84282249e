/*
 * Builds the settings window's two tabs (Writing and Account) out of cards, mirrors the settings
 * store, account actions, accessibility access and hotkey recorder into the widgets, and writes
 * the user's edits back to the store. Every change signal from those sources runs refresh(), which
 * sets m_updating so that the widgets' own change signals do not write the shown values straight
 * back. Typed text (the prompt and the custom language) is stored after a pause, on focus loss or
 * on hide; unsaved flags keep a refresh from overwriting typing that is not yet stored.
 * ShortcutRecorder grabs the keyboard to capture one combination, and DesktopSection shows the
 * desktop's shortcut setup and adds or removes a GNOME shortcut asynchronously. addDesktopSection
 * adds the desktop card, and the tray's actions when there is no tray, after construction,
 * inserting them before the account tab's trailing stretch.
 */
#include "settings_window/SettingsWindow.h"

#include "settings_window/DesktopSection.h"

#include "correction/DesktopTheme.h"
#include "settings/CaptureHotkey.h"
#include "settings/SettingsOnboardingPolicy.h"
#include "settings/TranslationLanguageRules.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace qm {

namespace {

// The window's colours: the panel's theme for fills, strokes and text, so both follow light and dark
// palettes alike; the granted and error tints are the window's own.
struct Palette {
    // One colour per role. The struct is built anew by each windowPalette call, so a widget made
    // later takes the palette that is current at that moment.
    QColor panelFill, cardFill, cardStroke, cardShadow, editorFill, editorStroke, secondaryText, green, red;
};

// Reads the application palette on each call instead of caching it. Only the granted tint is
// chosen here, with one shade for dark palettes and another for light ones; the other colours come
// from the panel's theme.
Palette windowPalette()
{
    const QPalette p = qGuiApp->palette();
    const bool dark = DesktopTheme::isDark(p);
    return {DesktopTheme::windowTop(p),
            DesktopTheme::cardFill(p),
            DesktopTheme::cardStroke(p),
            DesktopTheme::cardShadow(),
            DesktopTheme::editorFill(p),
            DesktopTheme::editorStroke(p),
            DesktopTheme::secondaryText(p),
            dark ? QColor(0x4c, 0xc2, 0x6b) : QColor(0x1e, 0x8e, 0x3e),
            DesktopTheme::errorText(p)};
}

// Formats a colour for style sheets with alpha as a 0–1 fraction to three decimals; for example,
// alpha 128 gives 128/255 = 0.50196, written as 0.502.
QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// A small secondary-text label. Plain text format keeps any text passed in from being read as rich
// text, and word wrap lets long captions grow downward inside the fixed-width tabs.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(windowPalette().secondaryText)));
    return label;
}

QIcon symbol(const char* name)
{
    // Theme icons that stand for the symbols; nothing when the theme has none.
    static const QHash<QString, QStringList> names{
        {QStringLiteral("person.crop.circle.fill"), {QStringLiteral("avatar-default"), QStringLiteral("user-identity")}},
        {QStringLiteral("lock.shield.fill"), {QStringLiteral("security-high"), QStringLiteral("channel-secure")}},
        {QStringLiteral("text.bubble.fill"), {QStringLiteral("insert-text"), QStringLiteral("accessories-text-editor")}},
        {QStringLiteral("text.magnifyingglass"), {QStringLiteral("edit-find"), QStringLiteral("system-search")}},
        {QStringLiteral("globe"), {QStringLiteral("applications-internet"), QStringLiteral("web-browser")}},
    };
    // Tries each fallback theme name in order and returns the first one the current icon theme
    // has. A name missing from the table, such as "desktopcomputer" or "app" used below, gives an
    // empty list and so a null icon.
    for (const QString& candidate : names.value(QString::fromLatin1(name)))
        if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
    return {};
}

// A card: header (symbol, title), then the content rows.
QWidget* section(const QString& title, const char* image, QWidget* content, QWidget* parent)
{
    const Palette p = windowPalette();
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("SettingsSection"));
    // The object-name selector limits the fill and border to this frame. Without it they would
    // also hit the labels inside, because QLabel derives from QFrame.
    card->setStyleSheet(QStringLiteral("QFrame#SettingsSection { background: %1; border: 1px solid %2; border-radius: 14px; }")
                            .arg(rgba(p.cardFill), rgba(p.cardStroke)));
    // The effect is parented to the card and set as its graphics effect, so it goes away together
    // with the card.
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 8);
    shadow->setColor(p.cardShadow);
    card->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    const QIcon icon = symbol(image);
    // A null icon leaves the header without an icon label, and the title then starts at the left
    // edge.
    if (!icon.isNull()) {
        auto* iconLabel = new QLabel(card);
        iconLabel->setPixmap(icon.pixmap(16, 16));
        header->addWidget(iconLabel);
    }
    auto* titleLabel = new QLabel(title, card);
    QFont headline = titleLabel->font();
    headline.setPixelSize(13);
    headline.setBold(true);
    titleLabel->setFont(headline);
    header->addWidget(titleLabel);
    header->addStretch();
    layout->addLayout(header);
    layout->addWidget(content);
    return card;
}

// Returns the container and passes its layout back through the reference parameter. Callers add
// their rows to that layout and then hand the container to section().
QWidget* rows(QWidget* parent, QVBoxLayout*& layout)
{
    auto* box = new QWidget(parent);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return box;
}

// Adds a name/value line and returns the value label so it can be filled later with setText. The
// value takes stretch factor 1, so it fills the right side and wraps there, right-aligned.
QLabel* labeledValueRow(QVBoxLayout* into, const QString& label, QWidget* parent)
{
    auto* line = new QHBoxLayout;
    auto* name = new QLabel(label, parent);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(windowPalette().secondaryText)));
    auto* value = new QLabel(parent);
    value->setTextFormat(Qt::PlainText); // e-mail addresses and the like come from outside
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(name);
    line->addStretch();
    line->addWidget(value, 1);
    into->addLayout(line);
    return value;
}

QLabel* inlineMessage(const QColor& tint, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // messages quote the server
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QColor fill = tint;
    // The background is the text tint at 8% opacity, so the green status box and the red error box
    // share one look.
    fill.setAlphaF(0.08f);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 10px;")
                             .arg(rgba(tint), rgba(fill)));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A prominent button becomes the dialog's default button and gets the object name that the window
// style sheet paints with the highlight colour.
QPushButton* button(const QString& text, bool prominent, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    if (prominent) {
        b->setDefault(true);
        b->setObjectName(QStringLiteral("ProminentButton"));
    }
    return b;
}

// Wraps a tab's content in a frameless area that scrolls only vertically. The TabContent name lets
// the window style sheet give the content the panel fill.
QWidget* scrolling(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    content->setObjectName(QStringLiteral("TabContent"));
    return scroll;
}

} // namespace

SettingsWindow::SettingsWindow(Settings& settings, AccountActions& account, AccessibilityPermission& permission,
                               Clock& clock, CaptureHotkeyRecorder& hotkey, BuildIdentity build, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_account(account), m_hotkey(hotkey), m_clock(clock),
      m_access(permission, clock),
      m_build(std::move(build))
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(QStringLiteral("Quillmate Settings"));
    const Palette p = windowPalette();
    // Only the window and the tab contents get the panel fill. The prominent button uses palette
    // roles so it follows the system highlight, and it turns to the mid colour when disabled.
    setStyleSheet(QStringLiteral(
        "QWidget#SettingsWindow, QWidget#TabContent { background: %1; }"
        "QPushButton#ProminentButton { background: palette(highlight); color: palette(highlighted-text);"
        " border-radius: 6px; padding: 5px 12px; }"
        "QPushButton#ProminentButton:disabled { background: palette(mid); }")
                      .arg(rgba(p.panelFill)));

    auto* layout = new QVBoxLayout(this);
    // SetFixedSize makes the window exactly as big as its contents. The tab widget's fixed width
    // and its per-tab fixed height from updateTabHeight therefore set the window size, which
    // changes when the tab changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 10, 0, 16);
    layout->setSpacing(8);

    m_tabs = new QTabWidget(this);
    m_tabs->setFixedWidth(windowWidth);
    // The tab order matters: selectTab and selectedTab map index 0 to the writing tab and any
    // other index to the account tab.
    m_tabs->addTab(buildWritingTab(), symbol("text.bubble.fill"), QStringLiteral("Writing"));
    m_tabs->addTab(buildAccountTab(), symbol("person.crop.circle.fill"), QStringLiteral("Account"));
    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsWindow::updateTabHeight);
    layout->addWidget(m_tabs);

    auto* messages = new QVBoxLayout;
    messages->setContentsMargins(20, 0, 20, 0);
    messages->setSpacing(6);
    // Both message boxes start empty; refreshMessages fills them and hides each one while its
    // message is absent.
    m_statusMessage = inlineMessage(p.green, this);
    m_statusMessage->setObjectName(QStringLiteral("StatusMessage"));
    m_errorMessage = inlineMessage(p.red, this);
    m_errorMessage->setObjectName(QStringLiteral("ErrorMessage"));
    messages->addWidget(m_statusMessage);
    messages->addWidget(m_errorMessage);
    layout->addLayout(messages);

    auto* version = caption(m_build.versionDisplayString(), this);
    version->setObjectName(QStringLiteral("VersionLine"));
    version->setAlignment(Qt::AlignHCenter);
    layout->addWidget(version);

    // Every source of displayed state triggers a full refresh; m_updating inside refresh stops the
    // widgets from echoing the values they are given.
    connect(&m_settings, &Settings::accountSessionChanged, this, &SettingsWindow::refresh);
    connect(&m_settings, &Settings::subscriptionStatusRawChanged, this, &SettingsWindow::refresh);
    connect(&m_settings, &Settings::baseStylePromptChanged, this, &SettingsWindow::refresh);
    connect(&m_settings, &Settings::showChangesChanged, this, &SettingsWindow::refresh);
    connect(&m_settings, &Settings::translationTargetLanguageChanged, this, &SettingsWindow::refresh);
    connect(&m_account, &AccountActions::changed, this, &SettingsWindow::refresh);
    connect(&m_access, &AccessibilityAccess::changed, this, &SettingsWindow::refresh);
    connect(&m_hotkey, &CaptureHotkeyRecorder::changed, this, &SettingsWindow::refresh);
    // Access can be granted in another program. Rechecking whenever the application becomes active
    // picks up such a change when the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_access.recheck();
    });

    // Closing only hides the window: the program and any running account operation go on.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);

    // Sizes the tabs for the current tab before anything is shown, then fills every widget from
    // the current state.
    updateTabHeight();
    refresh();
}

QWidget* SettingsWindow::buildAccountTab()
{
    auto* content = new QWidget;
    auto* cards = new QVBoxLayout(content);
    // Kept so that addDesktopSection can insert more cards into this tab before its trailing
    // stretch.
    m_accountCards = cards;
    cards->setContentsMargins(20, 20, 20, 20);
    cards->setSpacing(18);

    QVBoxLayout* accountRows = nullptr;
    QWidget* account = rows(content, accountRows);
    m_statusValue = labeledValueRow(accountRows, QStringLiteral("Status"), account);
    m_emailValue = labeledValueRow(accountRows, QStringLiteral("Email"), account);
    m_subscriptionValue = labeledValueRow(accountRows, QStringLiteral("Subscription"), account);

    // Shown only while a device link session exists (see refreshAccount); its Cancel button ends
    // that session.
    m_waitingBox = new QFrame(account);
    m_waitingBox->setObjectName(QStringLiteral("WaitingBox"));
    m_waitingBox->setStyleSheet(QStringLiteral("QFrame#WaitingBox { background: rgba(128,128,128,0.08); border-radius: 10px; }"));
    auto* waiting = new QVBoxLayout(m_waitingBox);
    waiting->setContentsMargins(10, 10, 10, 10);
    waiting->setSpacing(4);
    waiting->addWidget(caption(QStringLiteral("Finish signing in"), m_waitingBox));
    waiting->addWidget(caption(QStringLiteral("Complete sign-in in the browser window that opened. Quillmate will "
                                              "update automatically when this computer is linked."),
                               m_waitingBox));
    m_cancelLinkButton = button(QStringLiteral("Cancel"), false, m_waitingBox);
    waiting->addWidget(m_cancelLinkButton, 0, Qt::AlignLeft);
    connect(m_cancelLinkButton, &QPushButton::clicked, this, [this] { m_account.cancelDeviceLink(); });
    accountRows->addWidget(m_waitingBox);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Starts without text: refreshAccount gives it a title that depends on the subscription status
    // and hides it when there is none.
    m_billingButton = button(QString(), false, account);
    m_primaryButton = button(QStringLiteral("Link Account"), true, account);
    m_signOutButton = button(QStringLiteral("Sign Out"), false, account);
    buttons->addWidget(m_billingButton);
    buttons->addWidget(m_primaryButton);
    buttons->addWidget(m_signOutButton);
    buttons->addStretch();
    accountRows->addLayout(buttons);
    // The status is read when the button is clicked, not when it was labelled, so the page matches
    // the latest stored status.
    connect(m_billingButton, &QPushButton::clicked, this,
            [this] { m_account.openBillingPage(AccountActions::subscriptionStatus(m_settings.subscriptionStatusRaw())); });
    connect(m_primaryButton, &QPushButton::clicked, this, [this] { m_account.primaryAction(); });
    connect(m_signOutButton, &QPushButton::clicked, this, [this] { m_account.signOut(); });
    cards->addWidget(section(QStringLiteral("Account"), "person.crop.circle.fill", account, content));

    QVBoxLayout* permissionRows = nullptr;
    QWidget* permissions = rows(content, permissionRows);
    auto* accessRow = new QHBoxLayout;
    accessRow->addWidget(new QLabel(QStringLiteral("Accessibility Access"), permissions));
    accessRow->addStretch();
    // The check mark and the Request Access button stand for the two states of the permission;
    // refreshPermissions shows exactly one of them.
    m_permissionGranted = new QLabel(QStringLiteral("\u2714"), permissions);
    m_permissionGranted->setObjectName(QStringLiteral("PermissionGranted"));
    m_permissionGranted->setAccessibleName(QStringLiteral("Granted"));
    m_permissionGranted->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(rgba(windowPalette().green)));
    m_permissionRequest = button(QStringLiteral("Request Access"), false, permissions);
    accessRow->addWidget(m_permissionGranted);
    accessRow->addWidget(m_permissionRequest);
    permissionRows->addLayout(accessRow);
    connect(m_permissionRequest, &QPushButton::clicked, this, [this] { m_access.request(false); });

    auto* shortcutRow = new QHBoxLayout;
    shortcutRow->addWidget(new QLabel(QStringLiteral("Keyboard Shortcut"), permissions));
    shortcutRow->addStretch();
    m_recorder = new ShortcutRecorder(permissions);
    shortcutRow->addWidget(m_recorder);
    permissionRows->addLayout(shortcutRow);
    m_shortcutMessage = caption(QString(), permissions);
    m_shortcutMessage->setObjectName(QStringLiteral("ShortcutMessage"));
    m_shortcutMessage->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(windowPalette().red)));
    permissionRows->addWidget(m_shortcutMessage);
    auto* layoutRow = new QHBoxLayout;
    m_layoutSwitchMessage = caption(QString(), permissions);
    m_layoutSwitchMessage->setObjectName(QStringLiteral("ShortcutLayoutSwitchMessage"));
    m_layoutSwitchMessage->setWordWrap(true);
    layoutRow->addWidget(m_layoutSwitchMessage, 1);
    m_useSuggestion = button(QString(), false, permissions);
    layoutRow->addWidget(m_useSuggestion);
    permissionRows->addLayout(layoutRow);
    // Records the layout-switch-free combination that refreshPermissions offered. It is copied to
    // a local first, so the value stays fixed even if something the recording sets off resets
    // m_suggestion. A failure shows the taken text; a success clears the message so that
    // refreshPermissions can write the desktop's own message.
    connect(m_useSuggestion, &QPushButton::clicked, this, [this] {
        if (!m_suggestion) return;
        const KeyCombination suggestion = *m_suggestion;
        if (m_hotkey.record(suggestion) != ShortcutRegistration::registered)
            m_shortcutMessage->setText(
                QStringLiteral("%1 is taken by another program.").arg(CaptureHotkey::displayText(suggestion)));
        else
            m_shortcutMessage->clear();
        refresh();
    });
    // A cleared shortcut (nullopt) or a successful registration empties the message; otherwise the
    // result chooses between "taken" and "cannot be used". The message is set before the refresh
    // because refreshPermissions fills in the taken text only when the message is empty, so a
    // specific text set here stays, except that heldByDesktop always replaces it.
    connect(m_recorder, &ShortcutRecorder::recorded, this, [this](std::optional<KeyCombination> combination) {
        const ShortcutRegistration result = m_hotkey.record(combination);
        if (result == ShortcutRegistration::registered || !combination) {
            m_shortcutMessage->clear();
        } else {
            const QString what = CaptureHotkey::displayText(*combination);
            m_shortcutMessage->setText(result == ShortcutRegistration::taken
                                           ? QStringLiteral("%1 is taken by another program.").arg(what)
                                           : QStringLiteral("%1 cannot be used on this keyboard.").arg(what));
        }
        refresh();
    });
    cards->addWidget(section(QStringLiteral("Permissions"), "lock.shield.fill", permissions, content));
    cards->addStretch();
    return scrolling(content, this);
}

QWidget* SettingsWindow::buildWritingTab()
{
    const Palette p = windowPalette();
    auto* content = new QWidget;
    auto* cards = new QVBoxLayout(content);
    cards->setContentsMargins(20, 20, 20, 20);
    cards->setSpacing(18);

    QVBoxLayout* styleRows = nullptr;
    QWidget* style = rows(content, styleRows);
    styleRows->addWidget(caption(QStringLiteral("Default prompt"), style));
    m_prompt = new QPlainTextEdit(style);
    m_prompt->setObjectName(QStringLiteral("StylePrompt"));
    m_prompt->setAccessibleName(QStringLiteral("Default prompt"));
    m_prompt->setFixedHeight(120);
    m_prompt->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 12px;"
                                           " padding: 8px; }")
                                .arg(rgba(p.editorFill), rgba(p.editorStroke)));
    styleRows->addWidget(m_prompt);
    // Text that refresh sets through setPlainText arrives while m_updating is true and is ignored.
    // Real typing marks the prompt unsaved and restarts the save pause.
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_updating) promptEdited();
    });
    // The window watches the editor's focus-out to store the prompt at once (see eventFilter).
    m_prompt->installEventFilter(this);
    styleRows->addWidget(caption(QStringLiteral("This prompt adds your preferred proofreading or rewriting style on top "
                                                "of Quillmate's base rewrite rules."),
                                 style));
    m_syncButton = button(QStringLiteral("Sync Style to Account"), false, style);
    auto* syncRow = new QHBoxLayout;
    syncRow->addWidget(m_syncButton);
    syncRow->addStretch();
    styleRows->addLayout(syncRow);
    connect(m_syncButton, &QPushButton::clicked, this, [this] {
        savePrompt(); // the sync sends what the editor shows
        m_account.syncStylePrompt();
    });
    cards->addWidget(section(QStringLiteral("Writing Style"), "text.bubble.fill", style, content));

    QVBoxLayout* reviewRows = nullptr;
    QWidget* review = rows(content, reviewRows);
    m_showChanges = new QCheckBox(QStringLiteral("Show Changes"), review);
    reviewRows->addWidget(m_showChanges);
    // Guarded so that refresh's setChecked does not store the value it has just read from the
    // store.
    connect(m_showChanges, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating) m_settings.setShowChanges(on);
    });
    reviewRows->addWidget(caption(QStringLiteral("Show the original and rewritten text with highlighted changes before "
                                                 "applying a rewrite."),
                                  review));
    cards->addWidget(section(QStringLiteral("Review"), "text.magnifyingglass", review, content));

    QVBoxLayout* translationRows = nullptr;
    QWidget* translation = rows(content, translationRows);
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(new QLabel(QStringLiteral("Target language"), translation));
    languageRow->addStretch();
    m_language = new QComboBox(translation);
    m_language->setAccessibleName(QStringLiteral("Target language"));
    m_language->setFixedWidth(220);
    m_language->addItems(SettingsOnboardingPolicy::translationPickerOptions());
    m_language->setMaxVisibleItems(12);
    languageRow->addWidget(m_language);
    translationRows->addLayout(languageRow);
    connect(m_language, &QComboBox::currentTextChanged, this, [this](const QString& choice) {
        if (m_updating) return;
        m_customLanguageUnsaved = false; // the choice replaces typing not stored yet, now and after the pause
        // The rules decide what is stored. Picking "Other" while a listed language is stored
        // stores an empty string, so the custom field opens empty; while a custom language is
        // stored, it is kept. Any other choice is stored as it is.
        m_settings.setTranslationTargetLanguage(
            TranslationLanguageRules::storedAfterPickerChoice(m_settings.translationTargetLanguage(), choice));
    });
    m_customLanguage = new QLineEdit(translation);
    m_customLanguage->setPlaceholderText(QStringLiteral("Custom language"));
    m_customLanguage->setAccessibleName(QStringLiteral("Custom language"));
    translationRows->addWidget(m_customLanguage);
    // textEdited fires only for user edits, not for setText, so refresh's updates of the field
    // never mark it unsaved.
    connect(m_customLanguage, &QLineEdit::textEdited, this, [this] {
        m_customLanguageUnsaved = true;
        storeAfterPause(m_customLanguageEdits, &SettingsWindow::saveCustomLanguage);
    });
    // Pressing Return or leaving the field stores the text at once; the cleared unsaved flag then
    // turns the later pause callback and the hide save into no-ops.
    connect(m_customLanguage, &QLineEdit::editingFinished, this, &SettingsWindow::saveCustomLanguage);
    translationRows->addWidget(
        caption(QStringLiteral("Choose the target language Quillmate should use for translation features."), translation));
    cards->addWidget(section(QStringLiteral("Translation"), "globe", translation, content));
    cards->addStretch();
    return scrolling(content, this);
}

// Index 0 is the writing tab, as added in the constructor; every other tab value selects index 1.
void SettingsWindow::selectTab(SettingsTabID tab) { m_tabs->setCurrentIndex(tab == SettingsTabID::writing ? 0 : 1); }

SettingsTabID SettingsWindow::selectedTab() const
{
    return m_tabs->currentIndex() == 0 ? SettingsTabID::writing : SettingsTabID::account;
}

// Each tab has its own fixed height. Because the layout uses SetFixedSize, the window resizes to
// fit the tab being shown.
void SettingsWindow::updateTabHeight()
{
    m_tabs->setFixedHeight(selectedTab() == SettingsTabID::writing ? writingTabHeight : accountTabHeight);
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    // Rechecks access before the refresh, so each time the window opens it shows the current
    // permission state.
    m_access.recheck();
    refresh();
    QWidget::showEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    // Closing only hides the window, so typed text is stored here instead of waiting for the pause
    // timer. Each save does nothing unless its unsaved flag is set.
    savePrompt();
    saveCustomLanguage();
    QWidget::hideEvent(event);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Returns the base class's answer, so the focus-out event still reaches the editor.
    if (watched == m_prompt && event->type() == QEvent::FocusOut) savePrompt();
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::promptEdited()
{
    m_promptUnsaved = true;
    storeAfterPause(m_promptEdits, &SettingsWindow::savePrompt);
}

// Debounces by counting. Each call increments the counter and schedules a check after
// promptSaveDelay, and only the callback whose number is still current calls save. For example,
// three quick edits are numbered 1, 2 and 3: callbacks 1 and 2 find edits at 3 and do nothing, and
// callback 3 saves. The QPointer skips the callback once the window is gone, and the counter
// captured by reference is read only after that check.
void SettingsWindow::storeAfterPause(quint64& edits, void (SettingsWindow::*save)())
{
    const quint64 edit = ++edits;
    QPointer<SettingsWindow> self(this);
    m_clock.after(promptSaveDelay, [self, &edits, edit, save] {
        if (self && edit == edits) (self->*save)();
    });
}

void SettingsWindow::saveCustomLanguage()
{
    // std::exchange clears the flag and returns its old value, so one batch of edits is stored
    // once, whether the timer, editingFinished or hide gets there first.
    if (!std::exchange(m_customLanguageUnsaved, false)) return;
    m_settings.setTranslationTargetLanguage(m_customLanguage->text());
}

void SettingsWindow::savePrompt()
{
    // The flag is cleared before the store is written. The store's change signal runs refresh,
    // which then finds the editor equal to the stored prompt and leaves the text and the caret
    // alone.
    if (!std::exchange(m_promptUnsaved, false)) return;
    m_settings.setBaseStylePrompt(m_prompt->toPlainText());
}

void SettingsWindow::refresh()
{
    // While m_updating is true, the setChecked, setCurrentText and setPlainText calls below set
    // off change signals that the handlers ignore, so nothing read from the store is written back
    // to it.
    m_updating = true;
    refreshAccount();
    refreshPermissions();
    refreshWriting();
    refreshMessages();
    refreshDesktop();
    m_updating = false;
}

void SettingsWindow::refreshAccount()
{
    // The email comes from any stored session, while the status text and the buttons follow
    // hasActiveSession, so an inactive stored session still shows its email.
    const bool active = m_settings.hasActiveSession();
    const std::optional<AccountSession>& session = m_settings.accountSession();
    const SubscriptionStatus status = AccountActions::subscriptionStatus(m_settings.subscriptionStatusRaw());
    m_statusValue->setText(active ? QStringLiteral("Linked") : QStringLiteral("Not linked"));
    m_emailValue->setText(session ? session->email : QStringLiteral("Not linked"));
    m_subscriptionValue->setText(SubscriptionStatuses::displayText(status));
    m_waitingBox->setVisible(m_account.linkSession().has_value());

    // The billing button appears only for an active session whose subscription status has a button
    // title.
    const std::optional<QString> billing = active ? AccountActions::billingButtonTitle(status) : std::nullopt;
    m_billingButton->setVisible(billing.has_value());
    if (billing) {
        m_billingButton->setText(*billing);
        m_billingButton->setAccessibleName(*billing);
    }
    const QString primary = active ? QStringLiteral("Refresh Account") : QStringLiteral("Link Account");
    m_primaryButton->setText(primary);
    m_primaryButton->setAccessibleName(primary);
    // Both account buttons are disabled while an account operation runs, so a second operation
    // cannot start from here.
    m_primaryButton->setEnabled(!m_account.isWorking());
    m_signOutButton->setVisible(active);
    m_signOutButton->setEnabled(!m_account.isWorking());
}

void SettingsWindow::refreshPermissions()
{
    m_permissionGranted->setVisible(m_access.hasAccess());
    m_permissionRequest->setVisible(!m_access.hasAccess());
    // While recording, the recorder's button shows its prompt; setting the combination would
    // replace that text, so the update waits until the recording ends.
    if (!m_recorder->isRecording()) m_recorder->setCombination(m_hotkey.combination());
    if (const std::optional<KeyCombination> current = m_hotkey.combination()) {
        const QString keys = CaptureHotkey::displayText(*current);
        // Adds the taken text only to an empty message, so a more specific text set by a recording
        // stays in place.
        if (m_hotkey.registration() == ShortcutRegistration::taken && m_shortcutMessage->text().isEmpty())
            m_shortcutMessage->setText(QStringLiteral("%1 is taken by another program.").arg(keys));
        // The desktop says so only after the recorder's answer: it replaces whatever that said.
        if (m_hotkey.registration() == ShortcutRegistration::heldByDesktop)
            m_shortcutMessage->setText(QStringLiteral("%1 is used by another shortcut of the desktop, so pressing it does "
                                                      "nothing here. Record another shortcut, or free %1 in the "
                                                      "desktop's keyboard shortcut settings.")
                                           .arg(keys));
    }
    // An empty message takes no space in the card.
    m_shortcutMessage->setVisible(!m_shortcutMessage->text().isEmpty());

    // The keyboard may have changed since the window opened: read the switches anew.
    m_suggestion.reset();
    QString layoutText;
    const std::optional<KeyCombination> current = m_hotkey.combination();
    const std::vector<LayoutSwitch> switches = m_hotkey.layoutSwitches();
    // Acts only when the current shortcut contains a layout switch. The message names that switch,
    // and a combination without the switch is offered when one exists; otherwise the message asks
    // for a new recording.
    if (const std::optional<LayoutSwitch> held = current ? CaptureHotkey::layoutSwitchIn(*current, switches) : std::nullopt) {
        layoutText = QStringLiteral("%1 also presses %2, which switches the keyboard layout.")
                         .arg(CaptureHotkey::displayText(*current), held->name);
        m_suggestion = CaptureHotkey::freeOfLayoutSwitches(*current, switches);
        if (!m_suggestion) layoutText += QStringLiteral(" Record a shortcut without it.");
    }
    m_layoutSwitchMessage->setText(layoutText);
    m_layoutSwitchMessage->setVisible(!layoutText.isEmpty());
    // Without a suggestion the button has no text and is hidden.
    m_useSuggestion->setText(m_suggestion ? QStringLiteral("Use %1").arg(CaptureHotkey::displayText(*m_suggestion)) : QString());
    m_useSuggestion->setVisible(m_suggestion.has_value());
}

void SettingsWindow::refreshWriting()
{
    // The store's prompt (a refresh or a sync may bring the server's) shows unless the user has typed
    // something not yet stored; the caret stays where it was.
    if (!m_promptUnsaved && m_prompt->toPlainText() != m_settings.baseStylePrompt()) {
        const int caret = m_prompt->textCursor().position();
        m_prompt->setPlainText(m_settings.baseStylePrompt());
        QTextCursor cursor = m_prompt->textCursor();
        // Clamps the old caret position to the new text; for example, a caret at 40 in front of a
        // 25-character stored prompt ends up at 25.
        cursor.setPosition(std::min(caret, int(m_settings.baseStylePrompt().size())));
        m_prompt->setTextCursor(cursor);
    }
    // A sync needs an active session and no account operation already running.
    m_syncButton->setEnabled(m_settings.hasActiveSession() && !m_account.isWorking());
    m_showChanges->setChecked(m_settings.showChanges());

    const QString stored = m_settings.translationTargetLanguage();
    const bool showChanges = m_settings.showChanges();
    // pickerSelection returns one of the picker's entries, and m_updating keeps the resulting
    // currentTextChanged from storing that value again.
    m_language->setCurrentText(TranslationLanguageRules::pickerSelection(stored, showChanges));
    // While changes are shown the picker is disabled, and pickerSelection then shows "Preserve
    // original language".
    m_language->setEnabled(!showChanges);
    m_customLanguage->setVisible(TranslationLanguageRules::showsCustomField(stored, showChanges));
    const QString custom = TranslationLanguageRules::customFieldText(stored);
    // The field is overwritten only when the user has no unsaved typing, and only when its text
    // differs, so the cursor does not jump.
    if (!m_customLanguageUnsaved && m_customLanguage->text() != custom) m_customLanguage->setText(custom);
}

void SettingsWindow::refreshMessages()
{
    // Each box shows its message and is hidden while the message is absent.
    m_statusMessage->setText(m_account.statusMessage().value_or(QString()));
    m_statusMessage->setVisible(m_account.statusMessage().has_value());
    m_errorMessage->setText(m_account.errorMessage().value_or(QString()));
    m_errorMessage->setVisible(m_account.errorMessage().has_value());
}

// ---- the shortcut recorder

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QWidget(parent), m_button(new QPushButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    m_button->setObjectName(QStringLiteral("ShortcutRecorder"));
    m_button->setMinimumWidth(150);
    // Focus given to the recorder goes to its button, so Tab and accessibility tools reach the
    // button.
    setFocusProxy(m_button);
    connect(m_button, &QPushButton::clicked, this, &ShortcutRecorder::startRecording);
    // Starts with the "Record Shortcut" label until the window sets the current combination.
    setCombination(std::nullopt);
}

void ShortcutRecorder::setCombination(const std::optional<KeyCombination>& combination)
{
    // The combination is kept so that stopRecording can restore this label after a recording is
    // cancelled.
    m_combination = combination;
    const QString text = combination ? CaptureHotkey::displayText(*combination) : QStringLiteral("Record Shortcut");
    m_button->setText(text);
    m_button->setAccessibleName(QStringLiteral("Keyboard Shortcut: ") + text);
}

void ShortcutRecorder::startRecording()
{
    m_recording = true;
    m_button->setText(QStringLiteral("Press a shortcut..."));
    // Grabbing the keyboard sends every key event to this widget, wherever the focus is, until
    // releaseKeyboard.
    grabKeyboard();
}

void ShortcutRecorder::stopRecording()
{
    m_recording = false;
    releaseKeyboard();
    // Restores the label of the last combination set; emitting recorded is left to the caller.
    setCombination(m_combination);
}

bool ShortcutRecorder::event(QEvent* event)
{
    // While recording every key is ours: the window's Escape and Ctrl+W must not close it.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride makes Qt deliver the key as a key press to this widget
        // instead of firing a shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event)
{
    if (!m_recording) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const unsigned modifiers = event->modifiers().toInt();
    // Plain Escape cancels without emitting anything, so the stored shortcut stays as it was.
    if (key == Qt::Key_Escape && modifiers == 0) {
        stopRecording();
        return;
    }
    // Plain Backspace or Delete clears the shortcut: recorded(nullopt) asks the window to record
    // no shortcut.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && modifiers == 0) {
        stopRecording();
        emit recorded(std::nullopt);
        return;
    }
    // A modifier alone: wait for the key.
    if (key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift || key == Qt::Key_Meta ||
        key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr)
        return;
    // fromQtKeyPress decides whether the key and modifiers form a combination that can be
    // recorded.
    const std::optional<KeyCombination> combination = CaptureHotkey::fromQtKeyPress(key, modifiers);
    if (!combination) return; // not a usable combination: keep listening
    // Recording stops before the signal is emitted, so the window's refresh sees isRecording() as
    // false and updates the button's label.
    stopRecording();
    emit recorded(combination);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event)
{
    // Leaving the recorder in the middle of a recording cancels it, as Escape does.
    if (m_recording) stopRecording();
    QWidget::focusOutEvent(event);
}

// ---- the desktop's card

DesktopSection::DesktopSection(DesktopSetup& desktop, CaptureHotkeyRecorder& hotkey, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_hotkey(hotkey)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Holds one caption per desktop limitation; refresh rebuilds these captions when the notes
    // change.
    m_limits = new QWidget(this);
    auto* limits = new QVBoxLayout(m_limits);
    limits->setContentsMargins(0, 0, 0, 0);
    limits->setSpacing(6);
    layout->addWidget(m_limits);

    m_setupCaption = caption(QString(), this);
    m_setupCaption->setObjectName(QStringLiteral("DesktopShortcutCaption"));
    layout->addWidget(m_setupCaption);
    auto* lineRow = new QHBoxLayout;
    // The whole line in sight, selectable and copyable, never edited.
    m_line = new QLabel(this);
    m_line->setObjectName(QStringLiteral("DesktopShortcutLine"));
    m_line->setAccessibleName(QStringLiteral("Shortcut line"));
    m_line->setTextFormat(Qt::PlainText);
    m_line->setWordWrap(true);
    m_line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_line->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_line->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; padding: 6px; }")
                              .arg(rgba(windowPalette().editorStroke)));
    m_copy = button(QStringLiteral("Copy"), false, this);
    lineRow->addWidget(m_line, 1);
    lineRow->addWidget(m_copy);
    layout->addLayout(lineRow);
    // Copies the whole line, then selects all of it, so the label shows what was copied.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_line->text());
        m_line->setSelection(0, int(m_line->text().size()));
    });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_install = button(QStringLiteral("Add to GNOME Shortcuts"), false, this);
    m_remove = button(QStringLiteral("Remove from GNOME Shortcuts"), false, this);
    buttons->addWidget(m_install);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    // change is a coroutine; its task is not awaited here, and m_working stops a second click from
    // starting another change.
    connect(m_install, &QPushButton::clicked, this, [this] { change(true); });
    connect(m_remove, &QPushButton::clicked, this, [this] { change(false); });

    m_result = caption(QString(), this);
    m_result->setObjectName(QStringLiteral("DesktopShortcutResult"));
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_result);

    // The setup line and the install button depend on the recorded combination, so a change of
    // hotkey runs this card's refresh.
    connect(&m_hotkey, &CaptureHotkeyRecorder::changed, this, &DesktopSection::refresh);
    refresh();
}

bool DesktopSection::needed(const DesktopSetup& desktop)
{
    // Asks with no combination because only the kind of setup is read here; the card is needed
    // when there are limitations or when the desktop offers any kind of shortcut setup.
    return !desktop.limitations().isEmpty() || desktop.shortcutSetup(std::nullopt).kind != DesktopShortcutKind::none;
}

void DesktopSection::refresh()
{
    const QStringList notes = m_desktop.limitations();
    const QList<QLabel*> shown = m_limits->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    QStringList shownNotes;
    for (const QLabel* label : shown) shownNotes << label->text();
    // Rebuilds the note labels only when their texts differ, so an unchanged list keeps its
    // labels. qDeleteAll destroys the old labels, which also removes them from the layout.
    if (shownNotes != notes) {
        qDeleteAll(shown);
        for (const QString& note : notes) {
            QLabel* label = caption(note, m_limits);
            label->setObjectName(QStringLiteral("DesktopLimitation"));
            m_limits->layout()->addWidget(label);
        }
    }
    m_limits->setVisible(!notes.isEmpty());

    const std::optional<KeyCombination> combination = m_hotkey.combination();
    const DesktopShortcutSetup setup = m_desktop.shortcutSetup(combination);
    const bool gnome = setup.kind == DesktopShortcutKind::gnomeCustom;
    // A GNOME setup shows the add and remove buttons; a config line or a command shows the text
    // line with its Copy button.
    const bool line = setup.kind == DesktopShortcutKind::configLine || setup.kind == DesktopShortcutKind::command;
    QString text;
    switch (setup.kind) {
    case DesktopShortcutKind::none: break;
    case DesktopShortcutKind::gnomeCustom:
        text = combination ? QStringLiteral("Quillmate can add %1 to GNOME's keyboard shortcuts, where it starts a "
                                            "correction. Nothing there changes until you press a button.")
                                 .arg(CaptureHotkey::displayText(*combination))
                           : QStringLiteral("Record a shortcut first; Quillmate can then add it to GNOME's keyboard shortcuts.");
        break;
    case DesktopShortcutKind::configLine:
        // An empty line for a config-line setup means that no shortcut has been recorded yet.
        text = setup.text.isEmpty()
                   ? QStringLiteral("Record a shortcut first; the line for your compositor's configuration shows here.")
                   : QStringLiteral("Add this line to your compositor's configuration (for sway, ~/.config/sway/config), "
                                    "then reload it:");
        break;
    case DesktopShortcutKind::command:
        text = QStringLiteral("Bind a key to this command in your desktop's keyboard settings:");
        break;
    }
    m_setupCaption->setText(text);
    m_setupCaption->setVisible(!text.isEmpty());
    // Setting the text only when it differs keeps a selection the user made across refreshes.
    if (m_line->text() != setup.text) m_line->setText(setup.text);
    m_line->setVisible(line && !setup.text.isEmpty());
    // isVisibleTo(this) checks the line's own visibility within this card, so the result is the
    // same while the window is hidden.
    m_copy->setVisible(m_line->isVisibleTo(this));
    m_install->setVisible(gnome);
    m_remove->setVisible(gnome);
    // Adding needs a recorded combination; both buttons stay disabled while a change is running.
    m_install->setEnabled(!m_working && combination.has_value());
    m_remove->setEnabled(!m_working);
    // The result text shows only for a GNOME setup, and only after a change has left a text
    // behind.
    m_result->setVisible(gnome && !m_result->text().isEmpty());
}

// keys is empty for a removal; the removed and absent texts do not use it.
QString DesktopSection::resultText(const DesktopShortcutResult& result, const QString& keys)
{
    switch (result.outcome) {
    case DesktopShortcutOutcome::created: return QStringLiteral("Added %1 to GNOME's keyboard shortcuts.").arg(keys);
    case DesktopShortcutOutcome::updated: return QStringLiteral("Updated Quillmate's GNOME keyboard shortcut to %1.").arg(keys);
    case DesktopShortcutOutcome::removed: return QStringLiteral("Removed Quillmate's shortcut from GNOME's keyboard shortcuts.");
    case DesktopShortcutOutcome::absent: return QStringLiteral("GNOME's keyboard shortcuts held no shortcut of Quillmate's.");
    case DesktopShortcutOutcome::failed:
        return QStringLiteral("Could not change GNOME's keyboard shortcuts: %1.").arg(result.reason);
    }
    return {};
}

QCoro::Task<void> DesktopSection::change(bool install)
{
    const std::optional<KeyCombination> combination = m_hotkey.combination();
    // Ignores a click while a change is running, or an add with no recorded combination.
    if (m_working || (install && !combination)) co_return;
    m_working = true;
    m_result->clear();
    // Refreshing at once disables both buttons and hides the old result during the wait.
    refresh();
    // The card may be destroyed while the call is awaited; after the await, self is checked before
    // any member is touched.
    const QPointer<DesktopSection> self(this);
    DesktopShortcutResult result;
    if (install)
        result = co_await m_desktop.installShortcut(*combination);
    else
        result = co_await m_desktop.removeShortcut();
    if (!self) co_return;
    m_working = false;
    const Palette p = windowPalette();
    m_result->setStyleSheet(QStringLiteral("color: %1;")
                                .arg(rgba(result.outcome == DesktopShortcutOutcome::failed ? p.red : p.green)));
    // The keys come from the combination read when the change started, not from the current one.
    m_result->setText(resultText(result, combination ? CaptureHotkey::displayText(*combination) : QString()));
    refresh();
}

// ---- without a tray: the tray's own actions

void SettingsWindow::addDesktopSection(DesktopSetup& desktop, std::optional<ProgramActions> trayless)
{
    // Made on every desktop, shown where it has something to say: what the desktop offers may still
    // change once its portals have answered.
    m_desktop = &desktop;
    // The section and its card start without a parent; insertWidget below places the card in the
    // account tab and reparents it.
    m_desktopSection = new DesktopSection(desktop, m_hotkey);
    m_desktopCard = section(QStringLiteral("Desktop"), "desktopcomputer", m_desktopSection, nullptr);
    // count() - 1 puts the card in front of the trailing stretch that buildAccountTab added.
    m_accountCards->insertWidget(m_accountCards->count() - 1, m_desktopCard);
    // With a tray, the desktop card is the only addition, and a refresh decides whether it shows.
    if (!trayless) {
        refresh();
        return;
    }
    m_programActions = std::move(*trayless);
    auto* program = new QWidget;
    auto* rowsLayout = new QVBoxLayout(program);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    rowsLayout->addWidget(caption(QStringLiteral("This desktop shows no tray icon, so Quillmate's menu is here."), program));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_checkForUpdates = button(QStringLiteral("Check for Updates..."), false, program);
    auto* quit = button(QStringLiteral("Quit"), false, program);
    buttons->addWidget(m_checkForUpdates);
    buttons->addWidget(quit);
    buttons->addStretch();
    rowsLayout->addLayout(buttons);
    // Each action may be empty; a click then does nothing.
    connect(m_checkForUpdates, &QPushButton::clicked, this, [this] {
        if (m_programActions.checkForUpdates) m_programActions.checkForUpdates();
    });
    connect(quit, &QPushButton::clicked, this, [this] {
        if (m_programActions.quit) m_programActions.quit();
    });
    // Placed just before the stretch, so it comes after the desktop card; "app" has no entry in
    // the symbol table, so this card has no icon.
    m_accountCards->insertWidget(m_accountCards->count() - 1, section(QStringLiteral("Quillmate"), "app", program, nullptr));
    refresh();
}

void SettingsWindow::refreshDesktop()
{
    // Both pointers are null until addDesktopSection runs, and refresh also runs from the
    // constructor, so both blocks check them first.
    if (m_desktopSection) {
        m_desktopCard->setVisible(DesktopSection::needed(*m_desktop));
        m_desktopSection->refresh();
    }
    if (m_checkForUpdates)
        m_checkForUpdates->setEnabled(!m_programActions.canCheckForUpdates || m_programActions.canCheckForUpdates());
}

} // namespace qm
