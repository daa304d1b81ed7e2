// Which PHREEQC database a diagram of joined results counts its minerals' atoms with: the one the
// run used, as its run folder records it, else the one given, else PHREEQC_DATABASE.
#pragma once

#include <string>
#include <vector>

namespace phpegen::runner {

struct DatabaseChoice {
    std::string path; // empty: none known
    std::string from; // where it came from, in words
    std::vector<std::string> notes;
};

// The database for the results of a run folder known (empty: none): the one its manifest records
// (empty: none; a relative path is taken from the working folder, else from the folder of the
// run's output) with its checksum (empty: not recorded), else given (named by givenName:
// "--database"), else the PHREEQC_DATABASE environment variable. A recorded database that is not
// found is passed over with a note; one whose checksum is no longer the one recorded is used, with
// a note. addResultsRun (results_run.h) finds the run folder of results and chooses with this.
DatabaseChoice chooseRunDatabase(const std::string& runFolder, const std::string& recorded,
                                 const std::string& recordedSum, const std::string& given,
                                 const std::string& givenName);

} // namespace phpegen::runner
