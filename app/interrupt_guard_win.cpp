// Ctrl-C, Ctrl-Break and a closed console window on Windows, through SetConsoleCtrlHandler. The
// handler runs on a thread of the system's own; it cancels a read the main thread waits in (a
// template from a pipe), so that the engine asks whether to stop. A closed window gives the
// program a few seconds before the system ends it: the handler holds the window until the run has
// removed its temporary file. The program then ends with STATUS_CONTROL_C_EXIT, as programs
// ended by Ctrl-C do.
#include "interrupt_guard.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace phpegen {

namespace {

std::atomic<DWORD> interruptedBy{0}; // the console's event, plus one; 0 while none came
std::atomic<bool> cleanedUp{false};
HANDLE mainThread = nullptr;

constexpr DWORD kControlCExit = 0xC000013A;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        break;
    default:
        return FALSE; // logoff and shutdown: as before
    }
    interruptedBy = event + 1;
    if (mainThread)
        ::CancelSynchronousIo(mainThread);
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process when this returns; the run cleans up meanwhile.
        for (int waited = 0; waited < 400 && !cleanedUp; ++waited)
            ::Sleep(10);
    }
    return TRUE;
}

} // namespace

struct InterruptGuard::Previous {};

InterruptGuard::InterruptGuard() : previous_(std::make_unique<Previous>()) {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                      &mainThread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (mainThread)
        ::CloseHandle(mainThread);
    mainThread = nullptr;
    cleanedUp = true;
}

bool InterruptGuard::interrupted() {
    return interruptedBy != 0;
}

void InterruptGuard::endIfInterrupted() {
    if (interruptedBy == 0)
        return;
    std::fflush(nullptr);
    cleanedUp = true;
    ::ExitProcess(kControlCExit);
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, and the run goes on.
void ignoreBrokenPipe() {}

} // namespace phpegen
