// The packer: a command-line tool over the file store for the build and for
// publishers. It compresses and decompresses PMCS10 streams, attaches the
// setup dialog's form data to the linked setup program, builds a setup
// program carrying the payload files from such a stub, and lists and
// extracts what a setup program carries. Every failure prints its message to
// the error stream and returns a non-zero code, leaving no partial output:
// outputs are written under a temporary name beside the final one and
// renamed when complete.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "filestore/SetupData.h"

namespace fspack {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Refuses, with an Exception that names path, a file that is not a setup
// program fspack build made: not a KIV Quindex setup program, damaged, or a
// setup stub, whose payload file sources (fs_zipdll, fs_unzdll, fs_zip)
// carry no file. Returns the release it carries.
setupdata::Release CheckBuiltSetup(const std::string& path);

// Writes the files setup program path carries into folder dir (made when
// missing), named by each file source's label and extension, each checked
// against its recorded checksums: what fspack extract writes. Returns their
// paths, in the order carried.
std::vector<std::string> ExtractCarriedFiles(const std::string& path, const std::string& dir);

// Splits a command's arguments into operands and options, each option one of
// allowed and followed by its value, none given twice; returns what is
// wrong ("" when nothing is).
std::string ReadOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                        std::vector<std::string>& operands, std::map<std::string, std::string>& options);

// Runs one command line (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fspack
