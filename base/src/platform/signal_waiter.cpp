/*
 * Turns blocked signals into values a thread can wait for. BlockSignals masks them, a signalfd
 * reads them and an eventfd serves as the wake-up. Wait polls both descriptors, so Wake from any
 * thread ends a blocked Wait, and Ignore rewrites the signalfd's mask in place.
 */
#include "platform/signal_waiter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace platform {

namespace {

sigset_t MakeSet(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void BlockSignals(std::initializer_list<int> signals)
{
    const sigset_t set = MakeSet(signals);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TSignalWaiter::TSignalWaiter(std::initializer_list<int> signals)
{
    signals_ = MakeSet(signals);
    // If either call fails, its descriptor stays -1 and every Wait returns 0 at once.
    signalFd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
}

TSignalWaiter::~TSignalWaiter()
{
    if (signalFd_ >= 0)
        ::close(signalFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

int TSignalWaiter::Wait()
{
    if (signalFd_ < 0 || wakeFd_ < 0)
        return 0;
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        // The eventfd counter is never read back, so once Wake has written to it, it stays
        // readable and each later Wait returns here.
        if (fds[0].revents != 0)
            return 0;
        signalfd_siginfo info{};
        const ssize_t n = ::read(signalFd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        // EAGAIN means no signal was left to read after poll reported one, so poll again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return 0;
    }
}

void TSignalWaiter::Wake()
{
    const uint64_t one = 1;
    if (wakeFd_ >= 0) {
        const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        (void)n;
    }
}

void TSignalWaiter::Ignore(int signal)
{
    // Still blocked but no longer read: later ones stay pending and do nothing.
    sigset_t set;
    sigemptyset(&set);
    for (int number = 1; number < NSIG; ++number) {
        if (number != signal && sigismember(&signals_, number) == 1)
            sigaddset(&set, number);
    }
    signals_ = set;
    if (signalFd_ >= 0)
        ::signalfd(signalFd_, &signals_, SFD_CLOEXEC);
}

} // namespace platform
