// Ctrl-C, SIGTERM and a closed terminal end every phase of a batch job: the wait for the template,
// its reading (both interrupted, as the handlers are installed without SA_RESTART), the writing
// (stopped between rows), the plotting. The run then removes its temporary file and leaves an
// existing output as it was, and the program ends by the signal. The system's side is in
// interrupt_guard_posix.cpp.
#pragma once

#include <memory>

namespace phpegen {

class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Whether an interrupt came while a guard was in place.
    static bool interrupted();

    // Ends the process by the signal that came, so that a calling shell sees it (130, 143, 129);
    // returns when none came.
    static void endIfInterrupted();

  private:
    struct Previous; // the handlers the guard replaced
    std::unique_ptr<Previous> previous_;
};

// A reader that goes away (phpegen ... | head -0) must not kill a run that has done its work: the
// report line is then lost, and the exit status still says how the run went. Inherited by a child
// process, which is given the default back before it starts.
void ignoreBrokenPipe();

} // namespace phpegen
