// What the batch program asks of the terminal it runs in. The system's side is in
// terminal_posix.cpp, or terminal_win.cpp on Windows.
#pragma once

#include <string>
#include <vector>

namespace phpegen {

// Whether standard error goes to a terminal, where a progress line may be rewritten in place.
bool standardErrorIsTerminal();

// Before the window opens: lets go of a console that was made for this program alone, as Windows
// makes one for a console program started from the Start menu, so that only the window shows. A
// console the program was started from stays. Nothing on other systems.
void releaseOwnConsole();

// The program's arguments, its own name first, as UTF-8, the way phpegen keeps names. On Windows
// they are read from the system's UTF-16 command line, since the C runtime's argv holds only the
// characters of the code page (argv as it is where something took arguments out of it); a
// console is then told that the program's output is UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

} // namespace phpegen
