// File streams and file-system services on POSIX systems (the native build).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <locale.h>

#include "platform/files.h"
#include "platform/streams.h"

// Backs the file streams and the path-based services with POSIX calls. A stream owns one
// descriptor from construction to destruction; a failed open raises an error, while a failed read
// or write just returns 0. CreateNew reserves a name and hands back the stream that holds it; then
// DeleteHeldFile gives the name up, or RenameHeld publishes the file through Replace. LinkJudge's
// Delete and Rename first look at the entry itself and act on plain files only. LastErrorText
// reads errno, so it must be asked before another call changes it.
TFileStream::TFileStream(const std::string& path, FileMode mode) : path_(path) {
  int flags = mode == FileMode::OpenRead        ? O_RDONLY
              : mode == FileMode::OpenReadWrite ? O_RDWR
              : mode == FileMode::CreateNew     ? O_RDWR | O_CREAT | O_EXCL
                                                : O_RDWR | O_CREAT | O_TRUNC;
  // 0644 applies only when the call creates the file, and the umask narrows it further. O_CLOEXEC
  // keeps the descriptor out of programs started later.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (mode == FileMode::Create || mode == FileMode::CreateNew) files::RaiseCannotCreate(path, std::strerror(errno));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), std::strerror(errno)));
  }
  handle_ = fd;
}

TFileStream::~TFileStream() { ::close(static_cast<int>(handle_)); }

// A read interrupted by a signal is made again. Any other error returns 0, just like the end of
// the file, and a result below count is possible before the end.
size_t TFileStream::Read(void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// May write less than count, for example when the disk fills up, so success means comparing the
// result with count.
size_t TFileStream::Write(const void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::write(static_cast<int>(handle_), buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
}

namespace files {

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  // One trailing slash goes, so "/var/tmp/" becomes "/var/tmp"; the root "/" is kept.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating zero, so the string is built from the length it returns.
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

int CurrentSecond() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_sec can be 60 in a leap second; the remainder keeps the result within 0 to 59.
  return local.tm_sec % 60;
}

// stat follows links: a link to a regular file counts as a file, a dangling one does not.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat sees the entry itself, so even a dangling link takes the name, just as O_EXCL refuses it
// in CreateNew.
bool Taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, const std::string& prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  // A folder that does not exist is reported as an empty list, not as a failure.
  if (!dir) return errno == ENOENT;
  const std::string folded_prefix = FoldName(prefix);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Both sides are folded, so the prefix "ab" also finds "ABC.txt". A name shorter than the
    // prefix compares unequal and is skipped.
    if (!prefix.empty() && FoldName(name).compare(0, folded_prefix.size(), folded_prefix) != 0) continue;
    struct stat st;
    FolderEntry listed;
    listed.name = name;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) {
      listed.folder = S_ISDIR(st.st_mode);
      listed.link = S_ISLNK(st.st_mode);
      listed.size = uint64_t(st.st_size);
      // Nanoseconds since 1970, unlike the seconds of ModifiedTime. The cast comes first so that
      // the product is computed in 64 bits.
      listed.write_time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    entries.push_back(std::move(listed));
  }
  ::closedir(dir);
  return true;
}

bool Delete(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// When the file cannot be examined the answer is the current time, so such a file looks freshly
// changed.
int64_t ModifiedTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return int64_t(std::time(nullptr));
  return int64_t(st.st_mtime);
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return std::string();
  std::string joined = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::string();
    joined = std::string(cwd) + "/" + path;
  }
  // Resolve "." and ".." by name, as Windows does, without following links.
  std::string out;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string name = joined.substr(start, end - start);
    // Drops the last name collected: for "/a/b/../c", out goes from "/a/b" to "/a" and ends as
    // "/a/c". At the root out is already empty and stays so.
    if (name == "..") {
      size_t cut = out.find_last_of('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (!name.empty() && name != ".") {
      out += "/" + name;
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string FoldName(const std::string& name) {
  // Made once, on the first call, and kept. If the locale is not available, names come back
  // unfolded.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    unsigned char lead = static_cast<unsigned char>(name[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the name is taken byte by byte, so nothing is read past the
    // end.
    if (i + length > name.size()) length = 1;
    // Keeps the payload bits of the lead byte. For "é", C3 A9, the mask is 0x1F: 3, then 3 << 6 |
    // 0x29 = 0xE9. Its capital 0xC9 is written below as C3 89.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    // Windows folds the Basic Multilingual Plane only; bytes that are not
    // UTF-8 stay as they are.
    uint32_t upper = code < 0x10000 && utf8 ? uint32_t(towupper_l(wint_t(code), utf8)) : code;
    // The last test guards single bytes from 0x80 up: a stray 0xE9 would otherwise be folded as if
    // it were "é".
    if (upper == code || upper >= 0x10000 || (code >= 0x80 && length == 1)) {
      out.append(name, i, length);
    } else if (upper < 0x80) {
      out += char(upper);
    } else if (upper < 0x800) {
      out += char(0xC0 | upper >> 6);
      out += char(0x80 | (upper & 0x3F));
    } else {
      out += char(0xE0 | upper >> 12);
      out += char(0x80 | (upper >> 6 & 0x3F));
      out += char(0x80 | (upper & 0x3F));
    }
    i += length;
  }
  return out;
}

// O_EXCL makes the check and the creation one step, so two callers cannot both get the name.
// Renaming goes by path here, so the last parameter has no effect. held is set only on success.
CreateResult CreateNew(const std::string& path, std::unique_ptr<TFileStream>& held, bool) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? CreateResult::AlreadyExists : CreateResult::Failed;
  held = std::make_unique<TFileStream>(path, fd);
  return CreateResult::Created;
}

void DeleteHeldFile(std::unique_ptr<TFileStream> file) {
  if (!file) return;
  // Unlinked while still open, so the name never leads to a closed file of
  // ours; nothing here stops another process from renaming it meanwhile.
  struct stat held, now;
  // Device and inode number together identify a file. If the name now leads to another one, that
  // file is left alone.
  if (::fstat(int(file->Handle()), &held) == 0 && ::lstat(file->Path().c_str(), &now) == 0 &&
      held.st_dev == now.st_dev && held.st_ino == now.st_ino)
    ::unlink(file->Path().c_str());
}

bool RenameHeld(TFileStream& file, const std::string& to) { return Replace(file.Path(), to); }

bool Replace(const std::string& from, const std::string& to) {
  // A reserved file is private while it is written (CreateNew); what is
  // published gets the permissions any new file of this user would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(from.c_str(), 0666 & ~mask);
  // An existing file at the new name is replaced in one step; a move to another file system fails.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool LinkJudge::ResolvesElsewhere(const std::string& path, std::string* target) {
  // A link is told by the entry alone here: no folder needs judging.
  struct stat st;
  // On this return target is left untouched; for a link that cannot be resolved it is set empty.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (target) {
    char resolved[PATH_MAX];
    *target = ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
  }
  return true;
}

// Each folder is resolved once and the answer kept, even the empty one for a failure, so later
// changes on disk are not noticed by the same judge.
const std::string& LinkJudge::FinalPathOf(const std::string& folder) {
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    char resolved[PATH_MAX];
    known = folders_.emplace(folder, ::realpath(folder.empty() ? "." : folder.c_str(), resolved) ? resolved : "").first;
  }
  return known->second;
}

namespace {

// A plain file is there: not a link, not a folder.
Reach PlainFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Reach::Missing : Reach::Failed;
  return S_ISREG(st.st_mode) ? Reach::Done : Reach::Elsewhere;
}

}  // namespace

// unlink and rename act on a symbolic link itself, never on its target.
Reach LinkJudge::Delete(const std::string& path) {
  Reach reach = PlainFile(path);
  if (reach != Reach::Done) return reach;
  // A file that vanished after the check above still counts as deleted.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Reach::Done : Reach::Failed;
}

Reach LinkJudge::Rename(const std::string& from, const std::string& to) {
  Reach reach = PlainFile(from);
  if (reach != Reach::Done) return reach;
  return std::rename(from.c_str(), to.c_str()) == 0 ? Reach::Done : Reach::Failed;
}

// Opening through /proc gives the reader its own position, so reading does not move that of the
// held stream. It also reaches the file after its name has changed.
std::unique_ptr<TFileStream> OpenReader(const TFileStream& file) {
  // The open file itself, by its descriptor, where /proc has it.
  int reader = ::open(("/proc/self/fd/" + std::to_string(file.Handle())).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) reader = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return nullptr;
  return std::make_unique<TFileStream>(file.Path(), reader);
}

std::string LastErrorText() { return std::strerror(errno); }

std::string SystemMessage(uint32_t code) { return std::strerror(static_cast<int>(code)); }

}  // namespace files
