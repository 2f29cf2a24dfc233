// Extraction of a whole archive into a target (a folder on disk, or memory in
// tests and fuzzing). The whole archive is planned first (every entry's name,
// method and encryption, and no two entries on one name), so a refused
// archive writes nothing; then each entry is streamed into its file, which
// the target discards when the entry fails.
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

// One entry's part in an extraction.
struct PlannedEntry {
  const ZipEntry* entry;          // in the reader's list
  std::vector<std::string> path;  // where it lands, names relative to the target
};

struct ExtractPlan {
  std::vector<PlannedEntry> entries;  // in archive order; entries that land nowhere left out
  uint64_t total_bytes = 0;           // uncompressed bytes of the files among them
};

// Checks the whole archive as extraction would, writing nothing: each
// entry's landing place (entry_names.h TargetPath), that no two entries land
// on one name (entry_names.h LandingPlaces), and that every file entry is
// neither encrypted nor of an unknown method. Raises EZipFault RefusedName,
// DuplicateName (naming both entries) or Unsupported for the first entry,
// in archive order, that fails.
ExtractPlan PlanExtraction(const ZipReader& reader, const ExtractOptions& options);

ExtractResult ExtractArchive(ZipReader& reader, ExtractTarget& target, const ExtractOptions& options);
