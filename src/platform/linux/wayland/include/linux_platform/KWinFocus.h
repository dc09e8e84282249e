#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct wl_output;
struct wl_registry;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace qm {

class WaylandConnection;

// The monitor KWin says the user works on (org.kde.KWin.activeOutputName: the one under the pointer,
// or the active window's, as the user set KWin up). KWin names it as its Wayland outputs are named,
// which Xwayland's screens are not, so each output's name and place in the layout come from
// xdg-output on our own connection. KWin tells no change: refresh() asks again (on each trigger,
// before the capture), and the answer is at hand when the panel is placed.
class KWinFocus {
public:
    explicit KWinFocus(WaylandConnection& wayland);
    ~KWinFocus();
    KWinFocus(const KWinFocus&) = delete;
    KWinFocus& operator=(const KWinFocus&) = delete;

    // Asks KWin, without waiting for the answer; a question still unanswered is not asked twice.
    void refresh();

    // The centre of that output, in the layout's coordinates (Xwayland's screens use them); nothing
    // before KWin first answered, or when no output carries the name it gave.
    std::optional<QPoint> focusedPoint() const;

    // One of the compositor's outputs, as xdg-output describes it.
    struct Output {
        std::uint32_t global = 0;
        wl_output* output = nullptr;
        zxdg_output_v1* xdgOutput = nullptr;
        QString name;
        QRect logical; // position and size in the layout
    };

    // Registry and xdg-output callbacks.
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);

private:
    void describe(Output& output);

    WaylandConnection& m_wayland;
    wl_registry* m_registry = nullptr;
    zxdg_output_manager_v1* m_manager = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    QString m_active;
    bool m_asking = false;
    QObject m_context; // answers still on their way end with this object
};

} // namespace qm
