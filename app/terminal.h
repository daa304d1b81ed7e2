// What the batch program asks of the terminal it runs in. The system's side is in
// terminal_posix.cpp.
#pragma once

namespace phpegen {

// Whether standard error goes to a terminal, where a progress line may be rewritten in place.
bool standardErrorIsTerminal();

} // namespace phpegen
