// Folders and output files of extraction on POSIX systems (the native build).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

namespace zipdisk {

namespace {

// Temporary names tried before giving up: far more than a folder should hold.
constexpr unsigned kTempAttempts = 100000;

std::string Reason() { return std::strerror(errno); }

// A new name is written in place (temp_ is final_); one that is taken, under
// a temporary name renamed over it. The final name is in every message.
class PosixFile : public OutputFile {
 public:
  PosixFile(std::string temp, std::string final_path, int fd)
      : temp_(std::move(temp)), final_(std::move(final_path)), fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) ::unlink(temp_.c_str());
  }
  void Write(const void* data, size_t count) override {
    WriteAt(end_, data, count);
    end_ += count;
  }
  void WriteAt(uint64_t offset, const void* data, size_t count) override {
    auto* p = static_cast<const char*>(data);
    while (count > 0) {
      if (offset > uint64_t(INT64_MAX)) zipfault::CannotWrite(final_, std::strerror(EFBIG));
      ssize_t n = ::pwrite(fd_, p, count, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) zipfault::CannotWrite(final_, n < 0 ? Reason() : "nothing written");
      p += n;
      offset += uint64_t(n);
      count -= size_t(n);
    }
  }
  void Close(int64_t modified_time) override {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(modified_time);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::futimens(fd_, times);  // a file without its date is still the right file
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) zipfault::CannotWrite(final_, Reason());
  }
  bool Publish(bool replace) override {
    if (temp_ == final_) {
      published_ = true;
      return true;
    }
    if (!replace) {
      // link() fails when the name is taken, where rename() would replace it.
      if (::link(temp_.c_str(), final_.c_str()) == 0) {
        ::unlink(temp_.c_str());
        published_ = true;
        return true;
      }
      struct stat st;
      if (errno == EEXIST || ::lstat(final_.c_str(), &st) == 0) return false;
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) zipfault::CannotWrite(final_, Reason());
    published_ = true;
    return true;
  }

 private:
  std::string temp_, final_;
  int fd_;
  uint64_t end_ = 0;  // of what Write wrote
  bool published_ = false;
};

}  // namespace

const char FolderTarget::kSeparator[] = "/";

FolderTarget::FolderTarget(const std::string& folder) {
  std::string path = folder.empty() ? "." : folder;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) zipfault::CannotCreateFolder(path, Reason());
    path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      struct stat st;
      if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // links to folders are fine above the root
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) zipfault::CannotCreateFolder(part, Reason());
    }
  }
  root_ = path;
}

FolderTarget::~FolderTarget() = default;

// mkdir that accepts an existing folder but not a link or a file in its place.
bool FolderTarget::MakeOneFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  int error = errno;
  struct stat st;
  if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  errno = error == EEXIST ? ENOTDIR : error;
  zipfault::CannotCreateFolder(path, Reason());
}

void FolderTarget::RemoveOneFolder(const std::string& path) { ::rmdir(path.c_str()); }

std::string FolderTarget::Join(const std::vector<std::string>& path, size_t count) const {
  std::string out = root_;
  for (size_t i = 0; i < count; ++i) out += "/" + path[i];
  return out;
}

bool FolderTarget::Exists(const std::vector<std::string>& path) {
  struct stat st;
  return ::lstat(Join(path, path.size()).c_str(), &st) == 0;
}

std::unique_ptr<OutputFile> FolderTarget::CreateOutput(const std::vector<std::string>& path) {
  std::string file = Join(path, path.size());
  // O_EXCL: a name that is taken, by a file or a link, is never opened. A
  // free name is written in place.
  auto create = [](const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  };
  if (int fd = create(file); fd >= 0) return std::unique_ptr<OutputFile>(new PosixFile(file, file, fd));
  if (errno != EEXIST) zipfault::CannotWrite(file, Reason());
  std::string folder = Join(path, path.size() - 1);
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = TempName(folder, next_temp_++);
    if (int fd = create(temp); fd >= 0) return std::unique_ptr<OutputFile>(new PosixFile(temp, file, fd));
    if (errno != EEXIST) zipfault::CannotWrite(file, Reason());
  }
  zipfault::NoTemporaryName(file);
}

}  // namespace zipdisk
