/*
 * Owns the floating correction window and the CorrectionView inside it. setup builds both and
 * wires view-model and settings changes to a coalesced resize that recomputes the height from
 * panel state while keeping the centre on screen. show restores a saved centre or centres on the
 * main screen. A user drag is tracked by a settle timer and ends once the window is still and the
 * primary button is up; only a drag that actually moved saves its centre. Programmatic frame
 * changes first finish any drag, so their moves are not taken as user moves.
 */
#include "correction/PanelManager.h"

#include "core/AppIdentity.h"
#include "correction/CorrectionPanelLayout.h"
#include "correction/CorrectionPanelPlacement.h"
#include "correction/CorrectionViewModel.h"
#include "correction/DesktopTheme.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <utility>

namespace qm {

namespace {

constexpr int cardRadius = 20;

} // namespace

// Translucent windows get a shadowed rounded card on a clear background; others are filled
// opaquely with a plain border.
CorrectionPanel::CorrectionPanel(bool translucent, QWidget* parent) : QWidget(parent), m_translucent(translucent)
{
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    setAutoFillBackground(!translucent);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QString::fromLatin1(AppIdentity::productName));
}

void CorrectionPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const int m = CorrectionPanelLayout::margin;
    if (!m_translucent) {
        // Nothing composes our clear parts: the card fills the window.
        painter.fillRect(rect(), DesktopTheme::windowTop(p));
        painter.setPen(QPen(DesktopTheme::cardStroke(p), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    // The card is inset by the margin on every side, leaving room for the shadow.
    const QRectF card = QRectF(rect()).adjusted(m, m, -m, -m);
    // A soft shadow below the card: layers of the shadow colour, fading outwards.
    const QColor shadow = DesktopTheme::panelShadow();
    constexpr int layers = 10;
    // Layers run from widest to narrowest, each growing 1.6 px per step and offset 6 px down.
    // Alpha rises as layers shrink: layer 10 gets shadow alpha × 0.02 and layer 1 gets × 0.2.
    for (int i = layers; i >= 1; --i) {
        const double spread = i * 1.6;
        QColor c = shadow;
        c.setAlphaF(float(shadow.alphaF() * 0.22 * (1.0 - double(i) / (layers + 1))));
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        painter.drawRoundedRect(card.adjusted(-spread, -spread + 6, spread, spread + 6), cardRadius + spread,
                                cardRadius + spread);
    }
    // The card itself is opaque at its top and fades to the window colour at 0.7 at its bottom;
    // beneath it lies the full window colour so the text stays readable on any background.
    painter.setBrush(DesktopTheme::windowTop(p));
    painter.drawRoundedRect(card, cardRadius, cardRadius);
    painter.setBrush(DesktopTheme::panelFill(p, card.top(), card.bottom()));
    painter.setPen(QPen(DesktopTheme::cardStroke(p), 1));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
}

void CorrectionPanel::mousePressEvent(QMouseEvent* event)
{
    // Only presses the children left alone reach here: the background drags the window.
    if (event->button() != Qt::LeftButton) return;
    // The flag is set before the system move starts, so the move events it produces count as user
    // moves.
    m_userMoving = true;
    emit dragStarted();
    if (QWindow* window = windowHandle()) window->startSystemMove();
}

void CorrectionPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // A release is reported only for a drag this panel began.
    if (event->button() == Qt::LeftButton && m_userMoving) emit dragReleased();
}

void CorrectionPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_userMoving) emit movedByUser();
}

PanelManager::PanelManager(Platform& platform, Settings& settings, QObject* parent)
    : QObject(parent), m_platform(platform), m_settings(settings)
{
}

PanelManager::~PanelManager() = default;

void PanelManager::setup(CorrectionViewModel& viewModel, CorrectionView::Options options)
{
    m_viewModel = &viewModel;
    // The panel is owned here; the view is its child, so Qt deletes the view with the panel.
    m_panel = std::make_unique<CorrectionPanel>(m_platform.screens.supportsTranslucentWindows());
    m_platform.screens.prepareFloatingWindow(*m_panel);
    m_view = new CorrectionView(viewModel, m_settings, m_platform, std::move(options), m_panel.get());
    m_view->setPanel(this);
    m_view->move(CorrectionPanelLayout::margin, CorrectionPanelLayout::margin);
    viewModel.setPanel(this);

    // The width is fixed, and the height is the view's height plus a margin above and below.
    const QSize size(CorrectionPanelLayout::panelWidth, m_view->height() + 2 * CorrectionPanelLayout::margin);
    applyProgrammaticFrame(centredFrame(size));

    connect(m_panel.get(), &CorrectionPanel::dragStarted, this, &PanelManager::watchDrag);
    connect(m_panel.get(), &CorrectionPanel::movedByUser, this, &PanelManager::userMoved);
    // The window manager may report where it put the window only after the release: the drag ends
    // once the window has rested, not at the release itself.
    connect(m_panel.get(), &CorrectionPanel::dragReleased, this, &PanelManager::watchDrag);
    connect(&viewModel, &CorrectionViewModel::stateChanged, this, &PanelManager::scheduleResize);
    connect(&m_settings, &Settings::showChangesChanged, this, &PanelManager::scheduleResize);
}

void PanelManager::scheduleResize()
{
    // Coalesces requests: the up to six stateChanged signals of one clearContent give a single
    // resize in the next event-loop pass.
    if (m_resizePending) return;
    m_resizePending = true;
    QTimer::singleShot(0, this, [this] {
        m_resizePending = false;
        ++m_resizesApplied;
        resizeToState();
    });
}

void PanelManager::resizeToState()
{
    if (!m_panel || !m_view) return;
    // The height is rounded up and the frame kept on the current centre, so growth spreads evenly;
    // for example, centre y 400 and height 300 give top 250.
    const int h = int(std::ceil(CorrectionPanelLayout::panelHeight(m_view->panelState(), m_platform.textMeasurement)));
    const QPointF centre = QRectF(m_panel->geometry()).center();
    QRectF frame(std::lround(centre.x() - CorrectionPanelLayout::panelWidth / 2.0), std::lround(centre.y() - h / 2.0),
                 CorrectionPanelLayout::panelWidth, h);
    // Grown about its centre it may reach past an edge: back inside the screen it is on.
    if (const std::optional<QRectF> visible = CorrectionPanelPlacement::visibleFrame(centre, m_platform.screens.screens()))
        frame = CorrectionPanelPlacement::clampedFrame(frame, *visible);
    applyProgrammaticFrame(frame.toRect());
}

void PanelManager::show(bool activating)
{
    if (!m_panel) return;
    const std::vector<ScreenInfo> screens = m_platform.screens.screens();
    // The saved centre is used only when a visible frame is found for it; otherwise the panel is
    // centred on the main screen.
    const std::optional<QPointF> saved = CorrectionPanelPlacement::savedCenter(m_platform.defaults);
    const std::optional<QRectF> visible = CorrectionPanelPlacement::visibleFrame(saved, screens, mainScreenPoint());
    const QSize size = m_panel->size();
    std::optional<QRectF> frame;
    if (visible) frame = CorrectionPanelPlacement::restoredFrame(QSizeF(size), saved, *visible);
    applyProgrammaticFrame(frame ? frame->toRect() : centredFrame(size));

    m_panel->show();
    m_panel->raise();
    // Only an activating show brings the app forward and activates the window; otherwise it is
    // just shown and raised.
    if (activating) {
        m_platform.workspace.activateSelf();
        m_panel->activateWindow();
    }
}

void PanelManager::orderOut()
{
    if (!m_panel) return;
    // Finishing the drag first lets a drag still in progress save its position before the window
    // hides.
    finishDrag();
    m_panel->hide();
}

void PanelManager::applyProgrammaticFrame(const QRect& frame)
{
    finishDrag();
    // The view's height follows the frame minus both margins, so the card and its content stay in
    // step.
    m_view->setFixedHeight(frame.height() - 2 * CorrectionPanelLayout::margin);
    m_panel->setGeometry(frame);
}

QRect PanelManager::centredFrame(const QSize& size) const
{
    const std::optional<QRectF> visible =
        CorrectionPanelPlacement::visibleFrame(std::nullopt, m_platform.screens.screens(), mainScreenPoint());
    // With no screen found, the centre is half the size, placing the frame at the origin; for
    // example, 400×300 gives centre (200, 150) and top-left (0, 0).
    const QPointF centre = visible ? visible->center() : QPointF(size.width() / 2.0, size.height() / 2.0);
    return QRect(int(std::lround(centre.x() - size.width() / 2.0)), int(std::lround(centre.y() - size.height() / 2.0)),
                 size.width(), size.height());
}

std::optional<QPointF> PanelManager::mainScreenPoint() const
{
    const std::optional<QPoint> point = m_platform.screens.mainScreenPoint();
    return point ? std::optional<QPointF>(QPointF(*point)) : std::nullopt;
}

void PanelManager::userMoved()
{
    m_dragMoved = true;
    watchDrag();
}

void PanelManager::watchDrag()
{
    // Each call bumps the counter, and only the callback holding the latest count acts, so a
    // stream of moves keeps postponing the check.
    const quint64 move = ++m_dragMoves;
    QPointer<PanelManager> self(this);
    // The QPointer keeps a late callback from touching a destroyed manager.
    m_platform.clock.after(dragSettleDelay, [self, move] {
        if (self) self->dragSettled(move);
    });
}

void PanelManager::dragSettled(quint64 move)
{
    // Stale ticks, a missing panel, or a drag that has already ended are ignored.
    if (move != m_dragMoves || !m_panel || !m_panel->isUserMoving()) return;
    if (!m_platform.screens.primaryButtonHeld()) {
        finishDrag();
        return;
    }
    watchDrag(); // held still, not let go: look again later
}

void PanelManager::finishDrag()
{
    if (!m_panel || !m_panel->isUserMoving()) return;
    m_panel->endUserMove();
    // std::exchange resets the moved flag; a press without motion ends the drag without saving a
    // centre.
    if (!std::exchange(m_dragMoved, false)) return;
    CorrectionPanelPlacement::saveCenter(m_platform.defaults, QRectF(m_panel->geometry()).center());
}

} // namespace qm
