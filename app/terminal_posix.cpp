#include "terminal.h"

#include <unistd.h>

namespace phpegen {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void releaseOwnConsole() {}

// The bytes given: a POSIX system's names are bytes, UTF-8 in a UTF-8 locale.
std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace phpegen
