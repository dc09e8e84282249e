#pragma once

#include "correction/CorrectionPanelControl.h"
#include "correction/CorrectionView.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>

namespace qm {

struct Platform;
class CorrectionViewModel;
class Settings;

// The floating panel's window: frameless, never focused, dragged by its background. Draws the card
// (translucent corners and a shadow where a compositing manager runs, else opaque to its edges).
class CorrectionPanel final : public QWidget {
    Q_OBJECT
public:
    CorrectionPanel(bool translucent, QWidget* parent = nullptr);

    // A drag by the user is under way since the last press on the background.
    bool isUserMoving() const { return m_userMoving; }
    void endUserMove() { m_userMoving = false; }

signals:
    // A press on the background started a drag.
    void dragStarted();
    // The window moved while the user dragged it.
    void movedByUser();
    // The press that started the drag was released here (where the platform tells us).
    void dragReleased();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    bool m_translucent;
    bool m_userMoving = false;
};

// Creates, sizes, places and shows the one panel. The panel follows the view model's state,
// resized about its centre once per event-loop pass and kept inside the screen it is on; it comes
// back where the user last dragged it. A drag is saved once, when it ends: once the window has rested
// for the settle delay with the pointer's button up.
class PanelManager final : public QObject, public CorrectionPanelControl {
    Q_OBJECT
public:
    PanelManager(Platform& platform, Settings& settings, QObject* parent = nullptr);
    ~PanelManager() override;

    // Builds the hidden panel around the view model. Call once.
    void setup(CorrectionViewModel& viewModel, CorrectionView::Options options = {});
    // Places the panel and brings it to the front; the program is activated only when asked.
    void show(bool activating);
    void orderOut() override;

    CorrectionPanel* panel() const { return m_panel.get(); }
    CorrectionView* view() const { return m_view; }
    // Resizes pending for the next event-loop pass (for tests).
    bool hasPendingResize() const { return m_resizePending; }
    int resizesApplied() const { return m_resizesApplied; }

    // How long the window must stay still, the button up, before a drag counts as ended: the window
    // manager moves the window, keeps the pointer, and may report the last move after the release.
    static constexpr Milliseconds dragSettleDelay{300};

private:
    void scheduleResize();
    void resizeToState();
    // Sets a frame of our own: never saved as the user's position.
    void applyProgrammaticFrame(const QRect& frame);
    QRect centredFrame(const QSize& size) const;
    std::optional<QPointF> mainScreenPoint() const;
    void userMoved();
    // Looks, a settle delay after the newest press or move, whether the drag has ended.
    void watchDrag();
    void dragSettled(quint64 move);
    // Ends a drag under way: the user's position is saved when the window moved.
    void finishDrag();

    Platform& m_platform;
    Settings& m_settings;
    std::unique_ptr<CorrectionPanel> m_panel;
    CorrectionView* m_view = nullptr;
    CorrectionViewModel* m_viewModel = nullptr;
    bool m_resizePending = false;
    int m_resizesApplied = 0;
    quint64 m_dragMoves = 0;   // user moves since start; a settle check belongs to the newest
    bool m_dragMoved = false; // the drag under way has moved the window
};

} // namespace qm
