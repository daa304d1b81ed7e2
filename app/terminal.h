// What the batch program asks of the terminal it runs in. The system's side is in
// terminal_posix.cpp.
#pragma once

namespace phpegen {

// Whether standard error goes to a terminal, where a progress line may be rewritten in place.
bool standardErrorIsTerminal();

// Before the window opens: lets go of a console that was made for this program alone, as Windows
// makes one for a console program started from the Start menu, so that only the window shows. A
// console the program was started from stays. Nothing on other systems.
void releaseOwnConsole();

} // namespace phpegen
