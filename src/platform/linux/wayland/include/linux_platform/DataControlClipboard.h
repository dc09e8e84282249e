#pragma once

#include "platform/Clipboard.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

class WaylandConnection;

// The clipboard through the compositor's data-control protocol (wlroots compositors, KWin): read and
// written without a window of ours and without the keyboard focus. Reads wait for the owner to hand
// the data over, at most `readTimeout` for each type.
class DataControlClipboard final : public Clipboard {
public:
    // The protocol does not say which program owns a selection; X11 does for X11 programs (Xwayland's
    // primary selection, an xterm's selected line): `x11Selection` answers for those.
    using X11Selection = std::function<std::optional<QString>(ProcessId)>;
    explicit DataControlClipboard(WaylandConnection& wayland,
                                  std::chrono::milliseconds readTimeout = std::chrono::milliseconds(1000),
                                  X11Selection x11Selection = {});
    ~DataControlClipboard() override;
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Whether the compositor gave us control of the clipboard.
    bool available() const;

    std::vector<ClipboardItem> items() override;
    std::optional<QString> string() override;
    std::optional<QVariantList> readObjects() override;
    std::optional<QByteArray> data(const QString& type) override;
    void clear() override;
    bool writeString(const QString& text) override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    // Data control tells no owner change we wait on here: the whole limit passes, as it did before
    // the X11 clipboard learnt to wake early.
    QCoro::Task<bool> waitForOwnerChange(Milliseconds limit) override;
    QCoro::Task<void> waitUntilServed(Milliseconds limit) override;
    std::optional<QString> selectionOwnedBy(ProcessId owner) override;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
    X11Selection m_x11Selection;
};

} // namespace qm
