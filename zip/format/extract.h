// Extraction of a whole archive into a target (a folder on disk, or memory in
// tests and fuzzing). Every entry is checked first (name, method, encryption),
// so a refused archive writes nothing; then each entry is streamed into its
// file, which the target discards when the entry fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/format/zip_reader.h"

// A file being written; destroying it without Commit discards it.
class OutputFile : public ByteSink {
 public:
  virtual void Commit(int64_t modified_time) = 0;  // seconds since 1970, UTC
};

class ExtractTarget {
 public:
  virtual ~ExtractTarget() = default;
  // Creates the folder (names relative to the target), with missing parents.
  virtual void MakeFolder(const std::vector<std::string>& path) = 0;
  // Opens a file for writing; null when it exists and overwrite is false.
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path, bool overwrite) = 0;
};

struct ExtractOptions {
  bool overwrite = true;
  bool keep_folders = false;
};

struct ExtractResult {
  unsigned long extracted = 0;  // files written
  unsigned long skipped = 0;    // existing files left alone
};

ExtractResult ExtractArchive(ZipReader& reader, ExtractTarget& target, const ExtractOptions& options);
