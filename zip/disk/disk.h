// The zip code on real files: extracting an archive file into a folder,
// checking one, and creating an archive file from files. The system calls
// live in archive_file_*.cpp and disk_*.cpp (one of each per platform); the
// reading half's portable part is extract_files.cpp, the writing half's
// create_files.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/format/extract.h"
#include "zip/format/name_index.h"

namespace zipdisk {

// An extraction target rooted at a folder on disk, which is created (with its
// parents) when missing. Every file and folder it makes is a checked name
// below that folder, and on Windows its full path is checked to lie inside it.
// Files are created exclusively under their final names when those are free
// (one lookup of the name each); a name that is taken is written as
// KQZIP_TEMP_PREFIX <n> KQZIP_TEMP_SUFFIX in its folder (n a decimal counter,
// the first name not taken) and renamed into place when published.
class FolderTarget : public ExtractTarget {
 public:
  explicit FolderTarget(const std::string& folder);  // raises EZipFault WriteError
  ~FolderTarget() override;
  size_t MakeFolder(const std::vector<std::string>& path) override;
  void RemoveFolder(const std::vector<std::string>& path) override;
  bool Exists(const std::vector<std::string>& path) override;
  std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path) override;
  const std::string& Root() const { return root_; }

 private:
  static const char kSeparator[];  // of the system's paths
  std::string Join(const std::vector<std::string>& path, size_t count) const;
  // Makes one folder: true when made, false when a folder is there already;
  // raises for a link or a file in its place (each platform file's own).
  static bool MakeOneFolder(const std::string& path);
  static void RemoveOneFolder(const std::string& path);
  // The temporary name with counter n in folder.
  static std::string TempName(const std::string& folder, unsigned n);
  std::string root_;                  // full path, no trailing separator
  NameIndex made_;                    // folders known to exist, to save system calls
  std::atomic<unsigned> next_temp_{0};
};

// An archive file, opened for reading only and sharing with handles already
// open on it for reading or writing (never deleting), so that a caller may
// hold it open against changes while it is read. Reads are positional, so
// several threads may read at once. One that cannot be opened raises
// EZipFault NotReadable.
class ArchiveFile : public ZipSource {
 public:
  explicit ArchiveFile(const std::string& path);
  // Reads through a file the caller has open for reading (a HANDLE on
  // Windows, a descriptor elsewhere), which stays the caller's: it is not
  // closed. One whose size cannot be had raises EZipFault NotReadable.
  static std::unique_ptr<ArchiveFile> Borrow(intptr_t handle);
  ~ArchiveFile() override;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const override;

 private:
  ArchiveFile(intptr_t handle, bool owned);
  intptr_t handle_;
  uint64_t size_;
  bool owned_ = true;
};

// Extracts every entry of the archive file into folder (ExtractArchive);
// raises EZipFault (an archive that cannot be opened is NotReadable).
ExtractResult ExtractArchiveFile(const std::string& archive, const std::string& folder,
                                 const ExtractOptions& options, const ExtractProgress& progress = nullptr);
// The same for an archive already open.
ExtractResult ExtractArchiveFile(const ArchiveFile& archive, const std::string& folder,
                                 const ExtractOptions& options, const ExtractProgress& progress = nullptr);

// What an archive file lands on when extracted with some options.
struct ArchiveLanding {
  std::vector<std::string> files;  // each file's landing path, '/' separated, in archive order
  uint64_t total_bytes = 0;        // their uncompressed bytes
};

// Checks the archive file the way extraction with options would, writing
// nothing: its directory and local headers, each entry's name, that no two
// land on one name, encryption and methods (PlanExtraction); with
// verify_data also every file entry's data, inflated and checked against its
// sizes and CRC-32, the bytes discarded. Raises EZipFault with the messages
// extraction gives.
ArchiveLanding CheckArchiveFile(const std::string& archive, const ExtractOptions& options, bool verify_data);

// Writes an archive of the files, each entry named by the file's base name,
// into a temporary file beside out, then puts it in out's place: out is either
// the complete new archive or untouched. Raises EZipFault or the platform's
// stream errors for an input that cannot be read.
void CreateArchiveFile(const std::string& out, const std::vector<std::string>& files, int level);


}  // namespace zipdisk
