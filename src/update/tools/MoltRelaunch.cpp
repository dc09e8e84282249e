// molt-relaunch --wait-pid PID -- PROGRAM [ARGUMENTS...]
// Waits until the process PID has ended (at most two minutes), then becomes PROGRAM. The updater starts
// it just before it quits, so the new version never meets the old one holding the single-instance name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool waitForExit(pid_t pid, int timeoutMs)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeoutMs);
        ::close(pidfd);
        return ready == 1;
    }
    // Debian 12's kernels all have pidfd_open: ESRCH means the process has gone; any other failure refuses.
    return errno == ESRCH;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[1], "--wait-pid") != 0 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: molt-relaunch --wait-pid PID -- PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    char* end = nullptr;
    const long pid = std::strtol(argv[2], &end, 10);
    if (!end || *end != '\0' || pid <= 0) {
        std::fprintf(stderr, "molt-relaunch: not a process id: %s\n", argv[2]);
        return 2;
    }
    if (!waitForExit(pid_t(pid), 120'000)) {
        std::fprintf(stderr, "molt-relaunch: process %ld is still running; not starting %s\n", pid, argv[4]);
        return 1;
    }
    ::execv(argv[4], argv + 4);
    std::fprintf(stderr, "molt-relaunch: cannot start %s: %s\n", argv[4], std::strerror(errno));
    return 1;
}
