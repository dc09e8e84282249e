/*
 * Gives the clipboard seam on a Wayland compositor through the wlr data-control protocol, reading
 * and writing without the keyboard focus. Impl listens on a data-control device: each new offer
 * gathers its MIME types in `pending`, and a selection event moves it to `selection`, while
 * primary-selection offers are dropped. Reads first sync with a round trip, then pull each type's
 * bytes through a pipe under a deadline. Writes create a source whose bytes live in `ours` and are
 * handed out on detached threads until the compositor cancels it; while that source stands, reads
 * are answered from `ours` directly. Primary-owner queries go to the X11 callback, and
 * owner-change waits only sleep.
 */
#include "linux_platform/DataControlClipboard.h"

#include "linux_platform/LinuxRules.h"
#include "linux_platform/WaylandConnection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QCoroTimer>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qm {

namespace {

// The names programs give plain text, the best first.
const QStringList textTypes{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                            QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT")};

// Hands the bytes to the reader on a thread of their own: a reader that is slow (or never reads)
// must not hold up the main loop, and we may be the reader ourselves.
void sendBytes(int fd, QByteArray bytes)
{
    // The lambda owns the moved bytes, so a slow reader still gets them after a later write has
    // replaced `ours`.
    std::thread([fd, bytes = std::move(bytes)] {
        const int flags = fcntl(fd, F_GETFL);
        // The fd is switched to blocking so write waits for the reader instead of failing with
        // EAGAIN; if F_GETFL fails the flags are left alone.
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR) continue;
            // Closing the fd below in every case gives the reader its end of file, whether all was
            // sent or not.
            if (n <= 0) break; // the reader went away
            written += n;
        }
        ::close(fd);
    }).detach();
}

} // namespace

// State shared by the static listener callbacks, which get it back as their `data` pointer.
struct DataControlClipboard::Impl {
    struct Offer {
        zwlr_data_control_offer_v1* offer = nullptr;
        QStringList types;
    };

    WaylandConnection& wayland;
    std::chrono::milliseconds readTimeout;
    zwlr_data_control_device_v1* device = nullptr;
    std::unique_ptr<Offer> pending;   // introduced, not yet the selection
    std::unique_ptr<Offer> selection; // the clipboard's present contents, someone else's or ours
    zwlr_data_control_source_v1* source = nullptr;
    // Pairs in offer order; `send` and `receive` take the first pair whose type matches.
    std::vector<std::pair<QString, QByteArray>> ours; // what our source offers

    Impl(WaylandConnection& w, std::chrono::milliseconds timeout) : wayland(w), readTimeout(timeout) {}

    static void offerType(void* data, zwlr_data_control_offer_v1*, const char* type)
    {
        static_cast<Offer*>(data)->types << QString::fromUtf8(type);
    }

    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
    {
        static const zwlr_data_control_offer_v1_listener listener{&offerType};
        auto* self = static_cast<Impl*>(data);
        // A newer offer that never became the selection replaces the older one, which is destroyed
        // so the compositor can free it.
        if (self->pending) zwlr_data_control_offer_v1_destroy(self->pending->offer);
        self->pending = std::make_unique<Offer>();
        self->pending->offer = offer;
        // The listener's data is the heap Offer, not Impl, so its types keep arriving at the same
        // address after it moves from `pending` to `selection`.
        zwlr_data_control_offer_v1_add_listener(offer, &listener, self->pending.get());
    }

    static void selectionChanged(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
    {
        auto* self = static_cast<Impl*>(data);
        // A null offer (empty clipboard) or one that is not the pending one leaves `selection`
        // empty.
        if (self->selection) zwlr_data_control_offer_v1_destroy(self->selection->offer);
        self->selection.reset();
        if (offer && self->pending && self->pending->offer == offer) self->selection = std::move(self->pending);
    }

    static void primaryChanged(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
    {
        // The primary selection is not used: drop its offer.
        auto* self = static_cast<Impl*>(data);
        // Reset first so the destroyed proxy is not kept as `pending` and later destroyed again.
        if (offer && self->pending && self->pending->offer == offer) self->pending.reset();
        if (offer) zwlr_data_control_offer_v1_destroy(offer);
    }

    static void finished(void* data, zwlr_data_control_device_v1*)
    {
        auto* self = static_cast<Impl*>(data);
        // With the device gone, `sync`, `set` and `clear` fail and `available` turns false.
        zwlr_data_control_device_v1_destroy(self->device);
        self->device = nullptr;
    }

    static void send(void* data, zwlr_data_control_source_v1*, const char* type, int fd)
    {
        auto* self = static_cast<Impl*>(data);
        const QString wanted = QString::fromUtf8(type);
        for (const auto& [t, bytes] : self->ours) {
            if (t == wanted) {
                sendBytes(fd, bytes);
                return;
            }
        }
        ::close(fd);
    }

    static void cancelled(void* data, zwlr_data_control_source_v1* source)
    {
        auto* self = static_cast<Impl*>(data);
        zwlr_data_control_source_v1_destroy(source);
        // `ours` is cleared only when the cancelled source is the current one.
        if (self->source == source) {
            self->source = nullptr;
            self->ours.clear();
        }
    }

    // The latest selection, once the compositor has told us everything up to now.
    bool sync() { return device && wayland.roundtrip() && device; }

    // A non-null source means the compositor has not cancelled it, so the clipboard still holds
    // our data.
    bool oursIsTheSelection() const { return source != nullptr; }

    std::optional<QByteArray> receive(const QString& type)
    {
        // Our own data is answered from memory, with no pipe or compositor round trip.
        if (oursIsTheSelection()) {
            for (const auto& [t, bytes] : ours)
                if (t == type) return bytes;
            return std::nullopt;
        }
        // Only types the offer announced are asked for; anything else is nothing, not an empty
        // read.
        if (!selection || !selection->types.contains(type)) return std::nullopt;
        int fds[2];
        // Non-blocking read end: a read that finds no data returns EAGAIN and the loop polls
        // again.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
        zwlr_data_control_offer_v1_receive(selection->offer, type.toUtf8().constData(), fds[1]);
        // Our copy of the write end is closed so that end of file comes only when the owner closes
        // its copy.
        wayland.flush();
        ::close(fds[1]);
        QByteArray bytes;
        const auto deadline = std::chrono::steady_clock::now() + readTimeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::close(fds[0]);
                return std::nullopt; // the owner never finished: no partial data
            }
            pollfd ready{fds[0], POLLIN, 0};
            const int polled = ::poll(&ready, 1, int(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            // A poll timeout (0) loops back to the deadline check, which then gives up.
            if (polled <= 0) continue;
            char buffer[65536];
            // Reads repeat in 64 KiB chunks, so a 100 KiB answer takes two reads before end of
            // file.
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
            } else if (n == 0) {
                break;
            } else if (errno != EAGAIN && errno != EINTR) {
                ::close(fds[0]);
                return std::nullopt;
            }
        }
        ::close(fds[0]);
        return bytes;
    }

    QStringList types() const
    {
        if (oursIsTheSelection()) {
            QStringList list;
            for (const auto& [t, bytes] : ours) list << t;
            return list;
        }
        return selection ? selection->types : QStringList{};
    }

    std::optional<QString> text()
    {
        // Names are tried best first; a name that is offered but fails to read falls through to
        // the next.
        if (!sync()) return std::nullopt;
        const QStringList offered = types();
        for (const QString& type : textTypes) {
            if (!offered.contains(type)) continue;
            if (const auto bytes = receive(type)) return QString::fromUtf8(*bytes);
        }
        return std::nullopt;
    }

    bool set(std::vector<std::pair<QString, QByteArray>> representations)
    {
        if (!device || !wayland.connected()) return false;
        static const zwlr_data_control_source_v1_listener listener{&send, &cancelled};
        // The source is built fully, with every type offered, before it replaces the previous one.
        auto* created = zwlr_data_control_manager_v1_create_data_source(wayland.dataControl());
        zwlr_data_control_source_v1_add_listener(created, &listener, this);
        for (const auto& [type, bytes] : representations) zwlr_data_control_source_v1_offer(created, type.toUtf8().constData());
        // The previous source goes; bytes it was already sending live on in their threads.
        if (source) zwlr_data_control_source_v1_destroy(source);
        source = created;
        // If another program copied meanwhile, the source was cancelled and cleared, so the
        // comparison yields false.
        ours = std::move(representations);
        zwlr_data_control_device_v1_set_selection(device, created);
        // Ours until another program copies: the compositor cancels the source then.
        return sync() && source == created;
    }
};

DataControlClipboard::DataControlClipboard(WaylandConnection& wayland, std::chrono::milliseconds readTimeout,
                                           X11Selection x11Selection)
    : d(std::make_unique<Impl>(wayland, readTimeout)), m_x11Selection(std::move(x11Selection))
{
    // Without a manager or a seat the device stays null and every operation reports nothing or
    // false.
    if (!wayland.connected() || !wayland.dataControl() || !wayland.seat()) return;
    static const zwlr_data_control_device_v1_listener listener{&Impl::dataOffer, &Impl::selectionChanged,
                                                               &Impl::finished, &Impl::primaryChanged};
    d->device = zwlr_data_control_manager_v1_get_data_device(wayland.dataControl(), wayland.seat());
    zwlr_data_control_device_v1_add_listener(d->device, &listener, d.get());
    // The round trip delivers the current selection before the first read.
    wayland.roundtrip();
}

DataControlClipboard::~DataControlClipboard()
{
    // Destroy requests are sent only while the connection is up.
    if (!d->wayland.connected()) return;
    if (d->source) zwlr_data_control_source_v1_destroy(d->source);
    if (d->selection) zwlr_data_control_offer_v1_destroy(d->selection->offer);
    if (d->pending) zwlr_data_control_offer_v1_destroy(d->pending->offer);
    if (d->device) zwlr_data_control_device_v1_destroy(d->device);
    d->wayland.flush();
}

bool DataControlClipboard::available() const { return d->device && d->wayland.connected(); }

std::vector<ClipboardItem> DataControlClipboard::items()
{
    if (!d->sync()) return {};
    ClipboardItem item;
    for (const QString& type : d->types()) {
        // Skips formats not worth a snapshot and types already read; types that fail to read are
        // left out.
        if (!linux_rules::isSnapshotFormat(type) || item.data(type)) continue;
        if (auto bytes = d->receive(type)) item.representations.emplace_back(type, std::move(*bytes));
    }
    // An empty or unreadable clipboard gives no items rather than one empty item.
    if (item.representations.empty()) return {};
    return {item};
}

std::optional<QString> DataControlClipboard::string() { return d->text(); }

std::optional<QVariantList> DataControlClipboard::readObjects()
{
    if (!available()) return std::nullopt;
    QVariantList objects;
    // Text is the only object read; with no text the list is empty but still given.
    if (const auto text = d->text()) objects << *text;
    return objects;
}

std::optional<QByteArray> DataControlClipboard::data(const QString& type)
{
    if (!d->sync()) return std::nullopt;
    // The seam's plain-text type is met by whichever text name the owner offers.
    if (type == ClipboardType::plainText) {
        // Programs name plain text in several ways; the seam asks for one.
        if (const auto text = d->text()) return text->toUtf8();
        return std::nullopt;
    }
    return d->receive(type);
}

void DataControlClipboard::clear()
{
    if (!d->device || !d->wayland.connected()) return;
    if (d->source) zwlr_data_control_source_v1_destroy(d->source);
    d->source = nullptr;
    d->ours.clear();
    zwlr_data_control_device_v1_set_selection(d->device, nullptr);
    d->sync();
}

bool DataControlClipboard::writeString(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::vector<std::pair<QString, QByteArray>> representations;
    // The same UTF-8 bytes go under every plain-text name.
    for (const QString& type : textTypes) representations.emplace_back(type, bytes);
    return d->set(std::move(representations));
}

bool DataControlClipboard::writeItems(const std::vector<ClipboardItem>& items)
{
    // One selection holds one item: later items add only the types the earlier ones lack.
    std::vector<std::pair<QString, QByteArray>> representations;
    auto has = [&](const QString& type) {
        for (const auto& [t, b] : representations)
            if (t == type) return true;
        return false;
    };
    // Items {text/plain, text/html} then {text/html, image/png} give text/plain, the first item's
    // text/html, and image/png.
    for (const auto& item : items)
        for (const auto& [type, bytes] : item.representations)
            if (!has(type)) representations.emplace_back(type, bytes);
    // Programs that ask for plain text by its other names still find it.
    if (const auto it = std::find_if(representations.begin(), representations.end(),
                                     [](const auto& r) { return textTypes.contains(r.first); });
        it != representations.end()) {
        // Copied before appending, since growing the vector can move the element `it` points at.
        const QByteArray text = it->second;
        for (const QString& type : textTypes)
            if (!has(type)) representations.emplace_back(type, text);
    }
    return d->set(std::move(representations));
}

std::optional<QString> DataControlClipboard::selectionOwnedBy(ProcessId owner)
{
    // Without the X11 callback no owner is reported.
    return m_x11Selection ? m_x11Selection(owner) : std::nullopt;
}

QCoro::Task<bool> DataControlClipboard::waitForOwnerChange(Milliseconds limit)
{
    // No owner notifications here: the whole limit passes and no change is reported.
    co_await QCoro::sleepFor(limit);
    co_return false;
}

// Nothing reports served reads here, so the whole limit passes.
QCoro::Task<void> DataControlClipboard::waitUntilServed(Milliseconds limit) { co_await QCoro::sleepFor(limit); }

} // namespace qm
