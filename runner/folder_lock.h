// The advisory lock on a run folder: held while one phpegen prepares, runs or joins it, so that a
// second run on the same folder is refused rather than spoiling the first one's results. The lock
// is the system's (flock on POSIX systems, as the flock command of a cluster script takes it), so
// it ends with the process that held it, however that ended. The system's side is
// folder_lock_posix.cpp.
#pragma once

#include <memory>
#include <string>

namespace phpegen::runner {

// The lock file in a run folder.
inline constexpr const char* kLockName = "phpegen.lock";

class FolderLock {
  public:
    virtual ~FolderLock() = default; // releases the lock
    // Takes the lock of the file path (made when missing; a link or a file that is not a regular
    // file is refused) without waiting. Nothing when another process holds it or the file cannot
    // be made: error then says which, with the holder's process id as it wrote it.
    static std::unique_ptr<FolderLock> take(const std::string& path, std::string& error);
};

} // namespace phpegen::runner
