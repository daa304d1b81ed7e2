// One line of a terminal that a long job rewrites in place to show how far it has come. Nothing
// is shown where standard error is not a terminal.
#pragma once

#include "terminal.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace phpegen {

class TerminalLine {
  public:
    TerminalLine() : enabled_(standardErrorIsTerminal()), start_(Clock::now()) {}
    ~TerminalLine() { clear(); }
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    // Whether to draw the line now: the job has run for at least `after`, and `every` has passed
    // since the line was last drawn.
    bool due(std::chrono::milliseconds every, std::chrono::milliseconds after = {}) {
        if (!enabled_)
            return false;
        const auto now = Clock::now();
        if (now - start_ < after || (shown_ && now - last_ < every))
            return false;
        last_ = now;
        return true;
    }

    void show(const std::string& text) {
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    void clear() {
        if (shown_)
            std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point last_{};
};

} // namespace phpegen
