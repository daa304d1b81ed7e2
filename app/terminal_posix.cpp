#include "terminal.h"

#include <unistd.h>

namespace phpegen {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void releaseOwnConsole() {}

} // namespace phpegen
