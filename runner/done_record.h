// The done record: the small file a PHREEQC run of a part leaves in its folder when it has ended,
// written last and at once, so that a part is finished only with it. The local process pool and
// the cluster script write the same lines; the pool (to reuse finished parts), the run folder's
// preparation and the join read them.
//
//   exit      0                 PHREEQC's exit status, or how it ended in words ("signal 11
//                               (Segmentation fault)", "ended by phpegen: ...")
//   input     4294967295 1024   the checksums, as cksum gives them, of the part's input,
//   phreeqc   ...               of the PHREEQC program
//   database  ...               and of the database ("none" for PHREEQC's own)
//
// Each line is a key, a tab and its value.
#pragma once

#include <optional>
#include <string>

namespace phpegen::runner {

inline constexpr const char* kDoneName = "done";

struct DoneRecord {
    std::string exit; // an exit status ("0" when PHREEQC succeeded) or words
    std::string input;
    std::string program;
    std::string database;

    bool succeeded() const { return exit == "0"; }
    // "exit status 1", or the words as recorded; "unknown" when the record names none.
    std::string exitText() const;
};

// Writes the record into folder, atomically. False with the reason on failure.
bool writeDoneRecord(const std::string& folder, const DoneRecord& record, std::string& error);
// The record in folder; nothing when there is none (not run, or ended before it was written).
std::optional<DoneRecord> readDoneRecord(const std::string& folder);

// The lines of a POSIX shell script that write the record in the current folder, last, after
// PHREEQC ran on the part's input there: from the script's variables status (PHREEQC's exit
// status), program and database (their paths).
std::string doneRecordScript();

} // namespace phpegen::runner
