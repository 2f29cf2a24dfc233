// The file-system and system-text services every program of the project goes
// through: the setup program, the zip libraries, the packer and the installed
// product. Paths are UTF-8; on Windows they use backslashes and reach the
// system through its wide calls (platform/win/text.h). Nothing here throws
// except the functions that say so (ReserveNewFile, ReserveHeldFile,
// RaiseCannotCreate), so the product's programs link the rest without the
// program's exception classes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/function_ref.h"

class TFileStream;  // platform/streams.h

namespace files {

// The system temporary folder without a trailing separator: GetTempPathW on
// Windows, TMPDIR (else /tmp) elsewhere; "" when the system gives none.
std::string TempFolder();

// The full path of the running program's own file; "" when unknown.
std::string ProgramPath();

// The seconds (0 to 59) of the current local time of day.
int CurrentSecond();

bool Exists(const std::string& path);        // a file (not a folder) is there
bool FolderExists(const std::string& path);  // a folder is there
bool Taken(const std::string& path);         // anything is there: a file, a folder, a link
bool Delete(const std::string& path);        // true when the file is gone
// Seconds since 1970 (UTC) of the file's last change; the current time when
// the system cannot tell.
int64_t ModifiedTime(const std::string& path);

// The last name of a path: the text after its last separator ('\', '/' and,
// on Windows, ':'); the whole path when it has none.
std::string BaseName(const std::string& path);
// The folder part of a path, without its trailing separator; "" when the path
// has no separator.
std::string FolderOf(const std::string& path);

// One entry of a folder, as listing the folder gives it.
struct FolderEntry {
  std::string name;
  bool folder = false;
  bool link = false;        // a reparse point on Windows, a symbolic link elsewhere; under Wine a
                            // Unix symbolic link shows as what it leads to
  uint64_t size = 0;        // a file's bytes
  int64_t write_time = 0;   // when it was last written: Windows' FILETIME (100 ns since 1601), the
                            // system's nanoseconds elsewhere
};

// The entries of one folder, read once, so that the many paths in it that a
// caller asks about need no lookup each (under Wine every lookup of a name
// that is not there reads the whole folder). Paths elsewhere are looked up.
// What changes in the folder after the listing is not seen: it answers for
// that moment, and a caller must not rely on it for more than a cheaper
// first answer.
class FolderListing {
 public:
  // Lists nothing: every path is looked up.
  FolderListing() = default;
  // A folder that is not there lists as empty; one that cannot be read, as
  // nothing known.
  explicit FolderListing(const std::string& folder);
  bool Exists(const std::string& path) const;  // a file is there, as files::Exists says
  bool Taken(const std::string& path) const;   // anything is there: a file, a folder, a link
  // The entry of a path in the listed folder; null when the listing does not
  // hold it (or does not answer for its folder).
  const FolderEntry* Entry(const std::string& path) const;

 private:
  // The entry for a path in the folder, or null when it is not there; known
  // is false for a path the listing cannot answer for.
  const FolderEntry* Find(const std::string& path, bool* known) const;
  bool listed_ = false;
  std::string folder_;                       // FoldName of the folder, no trailing separator
  std::map<std::string, FolderEntry> names_;  // by FoldName of each entry's name
};
// The entries of folder, "." and ".." left out: false when it cannot be
// read. A folder that is not there has none. With a prefix, only the
// entries whose names begin with it (case-insensitively; on Windows an
// entry whose short name begins with it may come too): the system then
// leaves the others out as it reads the folder.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, const std::string& prefix = {});

// The full path: relative paths resolved against the current folder, "." and
// ".." resolved, and on Windows the trailing dots and spaces of names dropped
// as Windows drops them (GetFullPathNameW). "" when the system cannot make one.
std::string FullPath(const std::string& path);

// The name as Windows compares file names: upper-cased character by character
// with the system's simple mapping (Windows' own table there, the C library's
// Unicode table elsewhere), so that two names collide on Windows exactly when
// their folded forms are equal.
std::string FoldName(const std::string& name);

// Whether a and b are the same text, the ASCII letters in any case (the
// case Windows ignores in the names and words setup compares).
bool EqualsNoCase(std::string_view a, std::string_view b);

// A name that Windows takes for a device wherever it stands in a path: its
// text before the first dot, trailing spaces left out, is CON, PRN, AUX,
// NUL, CONIN$ or CONOUT$, or COM or LPT and one digit (also the superscript
// 1, 2 or 3, in UTF-8), in any case.
bool IsDeviceName(std::string_view name);

enum class CreateResult { Created, AlreadyExists, Failed };
// Creates an empty file exclusively: AlreadyExists when any entry of that name
// is already there, so two processes never share a name; Failed for any other
// reason (a folder that denies writing, say), with the reason in LastErrorText.
CreateResult CreateNew(const std::string& path);
// The same, keeping the new file open in held when Created: a stream of
// FileMode::CreateNew, so that on Windows no other handle can write, delete
// or rename the file until it is closed. There is no moment between making
// the file and holding it.
// With renamable, the handle may also rename the file (RenameHeld).
CreateResult CreateNew(const std::string& path, std::unique_ptr<TFileStream>& held, bool renamable = false);

// Reserves a new file: creates candidate(0), candidate(1), ... exclusively and
// returns the first name that it made. A name in use moves on; any other
// failure raises EFCreateError with RaiseCannotCreate's text, as does running
// out of attempts ("The N names before it are taken as well").
std::string ReserveNewFile(const FunctionRef<std::string(int attempt)>& candidate, int attempts);
// ReserveNewFile that keeps the file it made held, as CreateNew(path, held).
std::unique_ptr<TFileStream> ReserveHeldFile(const FunctionRef<std::string(int attempt)>& candidate, int attempts,
                                             bool renamable = false);

// Renames a held file of CreateNew(..., renamable) over to, through its
// handle (on Windows SetFileInformationByHandle with FileRenameInfo), so the
// file that lands is the one written, with no moment when it is closed. The
// stream stays open and held; to is replaced, a link there too (the link,
// not what it points at). False when it cannot, with the reason in
// LastErrorText.
bool RenameHeld(TFileStream& file, const std::string& to);

// Closes a held file and deletes it. The name is deleted only while it still
// leads to the same file: a file that took the name after the close (or, where
// holding denies nothing, while it was held) is left alone. Best effort, like
// Delete: a file some other handle keeps open may stay.
void DeleteHeldFile(std::unique_ptr<TFileStream> file);

// A second handle on an open file, for reading it from its start with a
// position of its own while the first goes on writing it: on Windows opened
// through the first (ReOpenFile), never by name, and sharing with it. Null
// when it cannot be had.
std::unique_ptr<TFileStream> OpenReader(const TFileStream& file);

// Renames from over to, replacing to. Used to publish finished outputs, so
// elsewhere than Windows to gets the permissions any new file would have.
bool Replace(const std::string& from, const std::string& to);

// True when the entry at path is not the file or folder the path names but
// leads elsewhere: a symbolic link, a junction or a mount point (or, under
// Wine, a Unix symbolic link, which Windows programs otherwise see as the
// file it points at). Only the last name of the path is judged: a link among
// its folders is taken as the place the user chose. target, when given, gets
// where it leads ("" when that cannot be told). False when nothing is there.
// Moving, replacing or deleting through such a path would act on its target.
bool ResolvesElsewhere(const std::string& path, std::string* target = nullptr);
// What acting on an entry through a handle of its own found.
enum class Reach {
  Done,       // the entry was the one the path names, and the act is done
  Missing,    // nothing is there (which is as good for a deletion)
  Elsewhere,  // the path leads elsewhere (a link, a junction, under Wine a
              // Unix symbolic link) or names a folder: left alone
  Failed,     // the system refused (the reason in LastErrorText)
};

// ResolvesElsewhere for paths asked about one at a time, judging each of
// their folders once (on Windows, by the folder's final path); and deleting
// and renaming files only through a handle that reached the file the path
// names, so that what a link leads to, or what takes the name meanwhile, is
// never deleted or moved instead (under Wine a deletion or a rename by name
// acts on a Unix symbolic link's target).
class LinkJudge {
 public:
  bool ResolvesElsewhere(const std::string& path, std::string* target = nullptr);
  // Deletes the file at path, read-only or not.
  Reach Delete(const std::string& path);
  // Renames the file at from to to, replacing what is there (a link there
  // itself, never what it leads to).
  Reach Rename(const std::string& from, const std::string& to);
  // The folder's final path, as the system reaches it (judged once).
  const std::string& FinalPathOf(const std::string& folder);

 private:
  std::map<std::string, std::string> folders_;  // each folder judged, by its name as given: its final path
};

// The system's text for the last failed file-system call.
std::string LastErrorText();
// The system's text for an error code of the platform (Windows' GetLastError
// values and HRESULTs, errno elsewhere), without trailing line breaks and
// spaces; "" when the system has none.
std::string SystemMessage(uint32_t code);
// SystemMessage, or "system error N" when the system has none.
std::string SystemErrorText(uint32_t code);

// "Cannot create file "<path>". <reason>", the one text for a file that
// cannot be made; RaiseCannotCreate throws it as EFCreateError.
std::string CannotCreateText(const std::string& path, const std::string& reason);
[[noreturn]] void RaiseCannotCreate(const std::string& path, const std::string& reason);

}  // namespace files
