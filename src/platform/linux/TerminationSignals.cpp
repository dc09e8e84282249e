/*
 * Turns SIGTERM, SIGINT and SIGHUP into the requested() signal on the Qt event loop. The handler
 * writes one byte to a socket pair, and a socket notifier on the other end drains it and emits.
 */
#include "linux_platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};
int wakeFds[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full socket already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(wakeFds[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0) return;
    ::fcntl(wakeFds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(wakeFds[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Drains every pending byte, so several signals before the loop runs give a single
        // requested(); because the sockets are non-blocking, the loop ends once the socket is
        // empty.
        while (::read(wakeFds[1], bytes, sizeof bytes) > 0) {
        }
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : handled) ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default actions come back before the sockets close, so no later signal writes to a closed
    // descriptor.
    for (const int s : handled) std::signal(s, SIG_DFL);
    for (int& fd : wakeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

} // namespace qm
