// An archive file on POSIX systems: opened read-only, read with pread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

namespace zipdisk {

// Serves an archive's bytes at any offset from a descriptor it opened or borrowed; both ways end
// in the private constructor, and only an owned descriptor is closed.
ArchiveFile::ArchiveFile(const std::string& path) : ArchiveFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true) {}

ArchiveFile::ArchiveFile(intptr_t handle, bool owned) : handle_(handle), owned_(owned) {
  int fd = int(handle);
  if (fd < 0) zipfault::Raise(ZipFault::NotReadable);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A constructor that throws runs no destructor, so an owned descriptor must be closed here.
    if (owned_) ::close(fd);
    zipfault::Raise(ZipFault::NotReadable);
  }
  size_ = uint64_t(st.st_size);
}

std::unique_ptr<ArchiveFile> ArchiveFile::Borrow(intptr_t handle) {
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(handle, false));
}

ArchiveFile::~ArchiveFile() {
  if (owned_) ::close(int(handle_));
}

bool ArchiveFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    // off_t is signed, so a larger offset could turn negative.
    if (offset > uint64_t(INT64_MAX)) return false;
    ssize_t n = ::pread(int(handle_), out, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; the buffer may then be partly filled.
    if (n <= 0) return false;
    out += n;
    offset += uint64_t(n);
    count -= size_t(n);
  }
  return true;
}

}  // namespace zipdisk
