#include "interrupt_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <unistd.h>

namespace phpegen {

namespace {

volatile std::sig_atomic_t interruptedBy = 0;
pthread_t mainThread;

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Makes sure a call that waits without end on the main thread (opening a FIFO that has no writer,
// reading a device) returns with EINTR, so that the engine asks whether to stop: at once when the
// signal came to another thread, and a second later again and again, for the case that it came
// just before the call began, between the engine's last question and the wait.
void wakeMainThread() {
    const int saved = errno;
    if (pthread_equal(pthread_self(), mainThread))
        ::alarm(1);
    else
        ::pthread_kill(mainThread, SIGALRM);
    errno = saved;
}

extern "C" void onInterrupt(int sig) {
    interruptedBy = sig;
    wakeMainThread();
}

extern "C" void onWake(int /*sig*/) {
    if (interruptedBy != 0)
        wakeMainThread();
}

} // namespace

struct InterruptGuard::Previous {
    struct sigaction signals[3]{};
    struct sigaction alarm {};
};

InterruptGuard::InterruptGuard() : previous_(std::make_unique<Previous>()) {
    mainThread = pthread_self();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onInterrupt;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &sa, &previous_->signals[i]);
    sa.sa_handler = onWake;
    sigaction(SIGALRM, &sa, &previous_->alarm);
}

InterruptGuard::~InterruptGuard() {
    ::alarm(0);
    sigaction(SIGALRM, &previous_->alarm, nullptr);
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &previous_->signals[i], nullptr);
}

bool InterruptGuard::interrupted() {
    return interruptedBy != 0;
}

void InterruptGuard::endIfInterrupted() {
    if (interruptedBy == 0)
        return;
    std::fflush(nullptr);
    ::alarm(0);
    std::signal(interruptedBy, SIG_DFL);
    std::raise(interruptedBy);
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace phpegen
