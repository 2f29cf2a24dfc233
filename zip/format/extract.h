// Extraction of a whole archive into a target (a folder on disk, or memory in
// tests and fuzzing). The whole archive is planned first (every entry's name,
// method and encryption, and no two entries on one name), so a refused
// archive writes nothing. Then each file is streamed into a new file, held
// from its creation: under its final name when that is free, else under a
// temporary name beside it. It is checked (sizes and CRC-32), and only then
// published in archive order (a temporary one renamed over its final name)
// and closed: when an entry fails,
// the entries before it are in place, it and the entries after it are not
// (their new files are deleted, the files they would have replaced are as
// they were), and no temporary file of any of them stays.
//
// Files are written by a pool of worker threads that lives inside one call,
// each with its own buffers and inflate state; the calling thread hands the
// entries out, publishes finished files in archive order and reports progress.
// An entry in independent blocks (block_table.h) is handed out block by
// block: its file is created by the calling thread, each block is inflated,
// checked against its size and CRC-32 and written at its place by whichever
// worker takes it, and once the last block is in, the CRC-32 combined from
// the blocks' is checked against the entry's before the file is closed and
// waits for its turn like any other.
// Results and failures are those of writing the entries one after another:
// the first entry in archive order that fails is the one reported, and what
// lies on disk is what a one-by-one extraction that stopped there leaves
// (folders made for later entries are removed again).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/format/zip_reader.h"

// A file being written, under its final name when that was free, else under
// a temporary name beside it. Destroying it before it is published removes
// it.
class OutputFile : public ByteSink {
 public:
  // Writes at offset from the start of the file, which may lie past what is
  // written so far. The bytes of an entry in blocks are written so, each
  // block by the thread that inflates it: calls for ranges that do not
  // overlap may come from several threads at once (Write never comes to
  // such a file). Raises EZipFault WriteError.
  virtual void WriteAt(uint64_t offset, const void* data, size_t count) = 0;
  // Sets the modification time (seconds since 1970, UTC) and, where the
  // file need not stay held until it is published, closes it; raises
  // EZipFault WriteError when the system reports a failure.
  virtual void Close(int64_t modified_time) = 0;
  // Puts the file in place: one written under its final name is there
  // already; a temporary one is renamed over its final name, replacing what
  // is there (a link is replaced, never followed) when replace is true,
  // else, when something is there, removed with false returned. Raises
  // EZipFault WriteError.
  virtual bool Publish(bool replace) = 0;
};

// Paths are names relative to the target. Extraction calls MakeFolder,
// RemoveFolder and Exists from one thread; CreateOutput, and the files it
// makes, from several at once.
class ExtractTarget {
 public:
  virtual ~ExtractTarget() = default;
  // Creates the folder with its missing parents (an existing folder is
  // fine, a link or a file in its place is not); returns how many levels it
  // made, the innermost ones.
  virtual size_t MakeFolder(const std::vector<std::string>& path) = 0;
  // Removes a folder that MakeFolder made, when it is empty.
  virtual void RemoveFolder(const std::vector<std::string>& path) = 0;
  // True when anything (a file, a folder, a link) is at path.
  virtual bool Exists(const std::vector<std::string>& path) = 0;
  // Creates a new, exclusive file for the file at path: at path when nothing
  // is there, else under a temporary name in its folder; that folder exists.
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path) = 0;
};

// Small files at once: a file that its first output buffer holds costs
// mostly its creation, and more threads creating files in one folder only
// wait on each other (3000 files of 10 KB under Wine: 942 ms on 8 threads,
// 1086 ms on 16). Larger files, and the blocks of an entry in blocks, cost
// mostly their inflating, and go on every core (200 files of 500 KB: 220 ms
// on 8 threads, 203 ms on 15; one 300 MB file in blocks: 374 and 320 ms).
constexpr unsigned kMaxExtractThreads = 8;
constexpr unsigned kMaxInflateThreads = 32;

struct ExtractOptions {
  bool overwrite = true;
  bool keep_folders = false;
  // Entries to leave as they are, by their place in the reader's list, in
  // rising order: not written, their files (whatever is there) counted as
  // skipped. The caller's array, which must outlive the extraction.
  const unsigned long* keep = nullptr;
  size_t keep_count = 0;
  // Worker threads, any of them writing any file; 0 for as many as there
  // are cores, at most kMaxExtractThreads writing small files at once and,
  // when the archive has larger files or entries in blocks, up to
  // kMaxInflateThreads in all. Never more than there are files and blocks.
  unsigned threads = 0;
};

// Told how far an extraction has come: done and total in uncompressed bytes
// of the whole archive, and the name of the entry being written (the first
// not yet in place). Returns false to stop. Called on the extracting thread:
// at the start (done 0), at least every kProgressIntervalMs while it runs,
// and at the end (done == total) when it succeeds.
using ExtractProgress = std::function<bool(uint64_t done, uint64_t total, const std::string& entry)>;
constexpr unsigned kProgressIntervalMs = 50;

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
ExtractPlan PlanExtraction(const std::vector<ZipEntry>& entries, const ExtractOptions& options);
inline ExtractPlan PlanExtraction(const ZipReader& reader, const ExtractOptions& options) {
  return PlanExtraction(reader.Entries(), options);
}

// Extracts every entry into the target as described at the top. Without
// overwrite an existing file is left alone (counted in skipped). Raises
// EZipFault: the planning failures, the first entry that fails, or
// Cancelled when progress returned false (with the same results on disk as
// a failure of the first entry not yet in place); an exception progress
// throws ends it the same way and is passed on.
ExtractResult ExtractArchive(const ZipReader& reader, ExtractTarget& target, const ExtractOptions& options,
                             const ExtractProgress& progress = nullptr);
