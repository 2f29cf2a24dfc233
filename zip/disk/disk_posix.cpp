// Folders and output files of extraction on POSIX systems (the native build).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

namespace zipdisk {

namespace {

std::string Reason() { return std::strerror(errno); }

class PosixFile : public OutputFile {
 public:
  PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  void Write(const void* data, size_t count) override {
    auto* p = static_cast<const char*>(data);
    while (count > 0) {
      ssize_t n = ::write(fd_, p, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) zipfault::CannotWrite(path_, n < 0 ? Reason() : "nothing written");
      p += n;
      count -= size_t(n);
    }
  }
  void Commit(int64_t modified_time) override {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(modified_time);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::futimens(fd_, times);  // a file without its date is still the right file
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      std::string reason = Reason();
      ::unlink(path_.c_str());
      zipfault::CannotWrite(path_, reason);
    }
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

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
void FolderTarget::MakeOneFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return;
  int error = errno;
  struct stat st;
  if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  errno = error == EEXIST ? ENOTDIR : error;
  zipfault::CannotCreateFolder(path, Reason());
}

std::string FolderTarget::Join(const std::vector<std::string>& path, size_t count) const {
  std::string out = root_;
  for (size_t i = 0; i < count; ++i) out += "/" + path[i];
  return out;
}

std::unique_ptr<OutputFile> FolderTarget::CreateOutput(const std::vector<std::string>& path, bool overwrite) {
  std::string file = Join(path, path.size());
  // Never write through a link: an existing one is replaced by the file.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (overwrite ? O_TRUNC : O_EXCL);
  int fd = ::open(file.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && !overwrite) return nullptr;
  if (fd < 0 && errno == ELOOP && overwrite && ::unlink(file.c_str()) == 0)
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) zipfault::CannotWrite(file, Reason());
  return std::unique_ptr<OutputFile>(new PosixFile(file, fd));
}

bool CreateNewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int64_t FileModifiedTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return int64_t(std::time(nullptr));
  return int64_t(st.st_mtime);
}

}  // namespace zipdisk
