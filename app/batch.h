// The batch command line: one generation without a window.
#pragma once

namespace phpegen {

// Runs the command line in argv; returns the exit status: 0 done, 1 refused or failed,
// 2 usage error.
int runBatch(int argc, char** argv);

} // namespace phpegen
