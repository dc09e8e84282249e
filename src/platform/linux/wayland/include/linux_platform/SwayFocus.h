#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace qm {

// Follows the monitor sway has the focus on, through its IPC socket ($SWAYSOCK): told of every
// workspace and output change, it asks again for the workspaces, so the answer is at hand whenever the
// panel is placed. Nothing is known before sway first answered, or once the socket is gone.
class SwayFocus {
public:
    explicit SwayFocus(const QString& socketPath);
    ~SwayFocus();
    SwayFocus(const SwayFocus&) = delete;
    SwayFocus& operator=(const SwayFocus&) = delete;

    // The centre of the focused workspace, in the layout's coordinates (Xwayland's screens use them).
    std::optional<QPoint> focusedPoint() const;

private:
    void read();
    void lost();

    QLocalSocket m_socket;
    QByteArray m_buffer;
    std::optional<QRect> m_focused;
};

} // namespace qm
