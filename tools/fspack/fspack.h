// The packer: a command-line tool over the file store for the build and for
// publishers (compress and decompress PMCS10 streams). Every failure prints
// its message to the error stream and returns a non-zero code without leaving
// a partial output behind.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fspack {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Runs one command line (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fspack
