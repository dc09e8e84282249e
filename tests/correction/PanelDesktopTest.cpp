// The floating panel on a real X11 desktop (Xvfb + openbox) beside mousepad: showing it, dragging it
// and clicking Close never take the keyboard focus from mousepad or move its caret; the panel stays on
// top, is on every workspace, and comes back where it was dragged after a restart of its manager.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "correction/CorrectionDispatch.h"
#include "correction/CorrectionViewModel.h"
#include "correction/PanelControls.h"
#include "correction/PanelManager.h"
#include "correction/CorrectionPanelPlacement.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Workspace.h"
#include "settings/Settings.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

// Last: Xlib's macros (None, True) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qm::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// The user's mouse, through XTest.
void movePointer(X11Connection& x, QPoint to)
{
    XTestFakeMotionEvent(x.display(), -1, to.x(), to.y(), CurrentTime);
    XFlush(x.display());
    settle(30ms);
}

void button(X11Connection& x, bool down)
{
    XTestFakeButtonEvent(x.display(), 1, down ? True : False, CurrentTime);
    XFlush(x.display());
    settle(60ms);
}

void click(X11Connection& x, QPoint at)
{
    movePointer(x, at);
    button(x, true);
    button(x, false);
}

void drag(X11Connection& x, QPoint from, QPoint to)
{
    movePointer(x, from);
    button(x, true);
    for (int step = 1; step <= 10; ++step) movePointer(x, from + (to - from) * step / 10);
    button(x, false);
}

struct PanelOnDesktop {
    Desktop desktop;
    Platform platform = desktop.linux.platform();
    Settings settings{platform.defaults, platform.secrets, QJsonObject{{"QLTEBuildChannel", "prod"}}};
    AccessibilityManager manager{platform};
    QNetworkAccessManager urlSession;
    CorrectionViewModel viewModel{manager, settings, platform.workspace, platform.permission, urlSession};
    CorrectionDispatch dispatch{viewModel};
};

bool isListed(X11Connection& x, unsigned long window)
{
    const auto clients = x.clientList(false);
    return std::find(clients.begin(), clients.end(), window) != clients.end();
}

TEST(PanelOnTheDesktop, NeverTakesTheFocusFromTheUsersProgram)
{
    QTemporaryDir dir;
    PanelOnDesktop s;
    X11Connection& x = s.desktop.linux.x11();
    auto mousepad = startMousepad(u"Hello world"_s, dir);
    const auto field = waitForFocusedText(s.desktop.linux, mousepad->pid());
    ASSERT_TRUE(field);
    tapKeys({u"End"_s});
    Accessibility& ax = s.platform.accessibility;
    ASSERT_TRUE(waitFor([&] { return ax.readRange(*field, RangeAttribute::SelectedTextRange) == TextRange{11, 0}; }));

    auto panels = std::make_unique<PanelManager>(s.platform, s.settings);
    panels->setup(s.viewModel);
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.platform.workspace.runningApplication(mousepad->pid()),
                                                          std::nullopt});
    panels->show(false);
    const auto window = panels->panel()->winId();
    ASSERT_TRUE(waitFor([&] { return isListed(x, window); }));
    settle(300ms);

    auto focusStaysInMousepad = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(s.desktop.linux.workspace().frontmostPid(), mousepad->pid());
        EXPECT_FALSE(panels->panel()->isActiveWindow());
        EXPECT_EQ(ax.readRange(*field, RangeAttribute::SelectedTextRange), (TextRange{11, 0}));
    };
    focusStaysInMousepad("shown");

    // On top and on every workspace.
    const auto state = x.longsProperty(window, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_ABOVE")), state.end()) << "not kept on top";
    const auto workspaces = x.longsProperty(window, "_NET_WM_DESKTOP");
    ASSERT_EQ(workspaces.size(), 1u);
    EXPECT_EQ(workspaces.front() & 0xFFFFFFFFUL, 0xFFFFFFFFUL) << "not on every workspace";

    // Dragged by its background (a point of the card away from every control).
    const QRect before = panels->panel()->frameGeometry();
    const QPoint grip = panels->panel()->mapToGlobal(QPoint(60, 30));
    drag(x, grip, grip + QPoint(-150, 90));
    ASSERT_TRUE(waitFor([&] { return panels->panel()->frameGeometry().topLeft() != before.topLeft(); }))
        << "the drag did not move the panel";
    settle(300ms);
    focusStaysInMousepad("dragged");
    // Saved once the window rests with the button up: the window manager keeps the release to itself.
    ASSERT_TRUE(waitFor([&] { return CorrectionPanelPlacement::savedCenter(s.platform.defaults).has_value(); }))
        << "the end of the drag was not seen";
    const auto saved = CorrectionPanelPlacement::savedCenter(s.platform.defaults);
    const QPointF draggedCentre = QRectF(panels->panel()->geometry()).center();
    EXPECT_NEAR(saved->x(), draggedCentre.x(), 1.0);
    EXPECT_NEAR(saved->y(), draggedCentre.y(), 1.0);

    // A move the user did not make (another client asks the window manager) is not saved as theirs.
    const QRect dropped = panels->panel()->frameGeometry();
    XMoveWindow(x.display(), window, 40, 60);
    XFlush(x.display());
    ASSERT_TRUE(waitFor([&] { return panels->panel()->frameGeometry().topLeft() != dropped.topLeft(); }))
        << "the window manager did not move the panel";
    settle(2 * PanelManager::dragSettleDelay);
    EXPECT_EQ(CorrectionPanelPlacement::savedCenter(s.platform.defaults), saved);

    // Keys typed now still reach mousepad.
    tapKeys({u"q"_s});
    EXPECT_TRUE(waitFor([&] { return ax.readString(*field, StringAttribute::Value) == u"Hello worldq"_s; }))
        << "the key went elsewhere";

    // Close, by the mouse.
    CorrectionView& view = *panels->view();
    click(x, view.closeButton().mapToGlobal(view.closeButton().rect().center()));
    ASSERT_TRUE(waitFor([&] { return !panels->panel()->isVisible(); }));
    settle(300ms);
    EXPECT_EQ(s.desktop.linux.workspace().frontmostPid(), mousepad->pid());
    EXPECT_EQ(ax.readRange(*field, RangeAttribute::SelectedTextRange), (TextRange{12, 0}));

    // A restart of the manager: the panel comes back where it was dragged.
    panels.reset();
    PanelManager again(s.platform, s.settings);
    again.setup(s.viewModel);
    again.show(false);
    ASSERT_TRUE(waitFor([&] { return isListed(x, again.panel()->winId()); }));
    settle(300ms);
    const QPointF restored = QRectF(again.panel()->geometry()).center();
    EXPECT_NEAR(restored.x(), draggedCentre.x(), 2.0);
    EXPECT_NEAR(restored.y(), draggedCentre.y(), 40.0); // the height follows the state: centre kept, not the top
    EXPECT_EQ(s.desktop.linux.workspace().frontmostPid(), mousepad->pid());
}

} // namespace
} // namespace qm::test
