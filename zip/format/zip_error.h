// Failures of the zip code: EZipFault is the component's EZipMaster with the
// kind of failure attached, so the libraries can pass it on as a code. Every
// message text of the zip code is made here.
#pragma once

#include <string>

#include "platform/exceptions.h"
#include "zip/kqzipdll.h"

enum class ZipFault {
  NotReadable = KQZIP_NOT_READABLE,
  EndRecord = KQZIP_END_RECORD,
  Directory = KQZIP_DIRECTORY,
  LocalHeader = KQZIP_LOCAL_HEADER,
  Overlap = KQZIP_OVERLAP,
  NoEntries = KQZIP_NO_ENTRIES,
  EntryDamaged = KQZIP_ENTRY_DAMAGED,
  CrcMismatch = KQZIP_CRC_MISMATCH,
  Unsupported = KQZIP_UNSUPPORTED,
  RefusedName = KQZIP_REFUSED_NAME,
  WriteError = KQZIP_WRITE_ERROR,
  BadArgument = KQZIP_BAD_ARGUMENT,
  DuplicateName = KQZIP_DUPLICATE_NAME,
  Cancelled = KQZIP_CANCELLED,
};

class EZipFault : public EZipMaster {
 public:
  EZipFault(ZipFault fault, std::string message) : EZipMaster(std::move(message)), fault_(fault) {}
  ZipFault Fault() const { return fault_; }

 private:
  ZipFault fault_;
};

namespace zipfault {

// The archive-level failures, whose texts are fixed:
//   NotReadable  "Error reading Zip File"     the file cannot be opened or read,
//                                             or holds no end-of-directory record
//   EndRecord    "Error 2 reading Zip file"   the end record or the Zip64 end
//                                             records are inconsistent, place the
//                                             directory outside the file or span
//                                             several disks
//   Directory    "Error 3 reading Zip file"   a directory record is malformed,
//                                             truncated, or the record count and
//                                             the directory size disagree
//   LocalHeader  "Error 4 reading Zip file"   an entry's local header is missing,
//                                             malformed or disagrees with its
//                                             directory record, or its data runs
//                                             past the end of the file
//   Overlap      "Error 5 reading Zip file"   two entries share bytes, or an
//                                             entry reaches into the directory
//   NoEntries    "No valid zip entries found" the directory is empty
[[noreturn]] void Raise(ZipFault fault);

// The entry-level failures name the entry (quoted, control bytes escaped).
[[noreturn]] void EntryDamaged(const std::string& entry);
[[noreturn]] void EntryTooLong(const std::string& entry);
[[noreturn]] void CrcMismatch(const std::string& entry);
[[noreturn]] void Encrypted(const std::string& entry);
[[noreturn]] void UnsupportedMethod(const std::string& entry, unsigned method);
[[noreturn]] void RefusedName(const std::string& entry);
// The product archive's rules (entry_names.h CheckInstallable, CheckNoFolders): RefusedName.
[[noreturn]] void InFolder(const std::string& entry);
[[noreturn]] void SetupsOwnName(const std::string& entry);
[[noreturn]] void DirectionMark(const std::string& entry);
[[noreturn]] void NameTooLong(const std::string& entry, size_t max_units);
[[noreturn]] void CannotWrite(const std::string& path, const std::string& reason);
// Every temporary name extraction tries for path's folder is taken: WriteError.
[[noreturn]] void NoTemporaryName(const std::string& path);
[[noreturn]] void CannotCreateFolder(const std::string& path, const std::string& reason);
[[noreturn]] void TooLarge(const std::string& what);
[[noreturn]] void DuplicateName(const std::string& entry);  // the writer's: WriteError
// Two entries landing on one name when extracted: DuplicateName.
[[noreturn]] void CollidingNames(const std::string& first, const std::string& second);
[[noreturn]] void BadArgument(const std::string& what);
// "Extraction cancelled": the caller asked to stop.
[[noreturn]] void Cancelled();

// name in double quotes, with bytes below 0x20, 0x7F and bytes that are not
// part of UTF-8 written as \xNN, so that a message is always UTF-8 text.
std::string Quoted(const std::string& name);

}  // namespace zipfault
