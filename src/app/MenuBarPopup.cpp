#include "app/MenuBarPopup.h"

#include "core/AppIdentity.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace qm {

MenuBarPopup::MenuBarPopup(AccessibilityAccess& access, AppUpdater& updates, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      m_access(access),
      m_updates(updates),
      m_actions(std::move(actions)),
      m_rows(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("QuillmateMenu"));
    setWindowTitle(QString::fromLatin1(AppIdentity::productName));
    setFixedWidth(width);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    setStyleSheet(QStringLiteral(
        "QPushButton#MenuRow { border: none; text-align: left; padding: 10px 14px; background: transparent; }"
        "QPushButton#MenuRow:hover:enabled, QPushButton#MenuRow:focus { background: palette(highlight);"
        " color: palette(highlighted-text); }"
        "QPushButton#MenuRow:disabled { color: palette(mid); }"));

    auto* settingsKey = new QShortcut(QKeySequence(MenuBarActionPolicy::shortcut(MenuBarAction::settings)), this);
    settingsKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(settingsKey, &QShortcut::activated, this, [this] { perform(MenuBarAction::settings); });
    auto* quitKey = new QShortcut(QKeySequence(MenuBarActionPolicy::shortcut(MenuBarAction::quit)), this);
    quitKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(quitKey, &QShortcut::activated, this, [this] { perform(MenuBarAction::quit); });

    connect(&m_access, &AccessibilityAccess::changed, this, &MenuBarPopup::rebuild);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_access.recheck();
    });
    rebuild();
}

void MenuBarPopup::rebuild()
{
    // Later, not now: the rows may be rebuilt from inside a row's own click.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const std::vector<MenuBarAction>& actions = MenuBarActionPolicy::actions(m_access.hasAccess());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const MenuBarAction action = actions[i];
        auto* row = new QPushButton(this);
        row->setObjectName(QStringLiteral("MenuRow"));
        row->setFlat(true);
        row->setText(MenuBarActionPolicy::title(action));
        row->setAccessibleName(MenuBarActionPolicy::title(action));
        const QString key = MenuBarActionPolicy::shortcut(action);
        if (!key.isEmpty()) row->setToolTip(key);
        row->setCursor(Qt::PointingHandCursor);
        // "Check for Updates..." stays enabled while a check runs: chosen then, it brings forward the
        // window that waits (an update found by a scheduled check) instead of being out of reach.
        connect(row, &QPushButton::clicked, this, [this, action] { perform(action); });
        m_rows->addWidget(row);
        if (i + 1 < actions.size()) {
            auto* divider = new QFrame(this);
            divider->setObjectName(QStringLiteral("MenuDivider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
            m_rows->addWidget(divider);
        }
    }
    adjustSize();
}

void MenuBarPopup::perform(MenuBarAction action)
{
    // Closed first, as any menu is: while the popup is open no other window of ours is activated, so
    // the window a row opens or brings forward would stay behind.
    hide();
    switch (action) {
    case MenuBarAction::requestAccessibilityAccess: m_access.request(true); break;
    case MenuBarAction::settings:
        if (m_actions.openSettings) m_actions.openSettings();
        break;
    case MenuBarAction::checkForUpdates: m_updates.checkForUpdates(); break;
    case MenuBarAction::quit:
        if (m_actions.quit) m_actions.quit();
        break;
    }
}

void MenuBarPopup::showEvent(QShowEvent* event)
{
    m_access.recheck();
    rebuild();
    QWidget::showEvent(event);
}

void MenuBarPopup::popUpAt(const QPoint& anchor)
{
    adjustSize();
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    if (QScreen* screen = QGuiApplication::screenAt(anchor)) area = screen->availableGeometry();
    QPoint topLeft(anchor.x() - width / 2, anchor.y());
    if (!area.isNull()) {
        // Panels sit at the top or the bottom: open away from the edge the anchor is near.
        if (anchor.y() > area.center().y()) topLeft.setY(anchor.y() - height());
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width + 1)));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
    }
    move(topLeft);
    show();
    activateWindow();
    setFocus();
}

} // namespace qm
