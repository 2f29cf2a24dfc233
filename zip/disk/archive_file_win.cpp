// An archive file on Windows: opened for reading with sharing that lets it
// be held open by others (read and write, not delete), read at an offset,
// so that threads share no file position.
#include <windows.h>

#include "platform/win/text.h"
#include "zip/disk/disk.h"
#include "zip/disk/positional_io_win.h"
#include "zip/format/zip_error.h"

namespace zipdisk {

ArchiveFile::ArchiveFile(const std::string& path)
    : ArchiveFile(reinterpret_cast<intptr_t>(CreateFileW(text::ToWide(path).c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                         FILE_ATTRIBUTE_NORMAL, nullptr)),
                  true) {}

ArchiveFile::ArchiveFile(intptr_t handle, bool owned) : handle_(handle), owned_(owned) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) zipfault::Raise(ZipFault::NotReadable);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    if (owned_) CloseHandle(h);
    zipfault::Raise(ZipFault::NotReadable);
  }
  size_ = uint64_t(size.QuadPart);
}

std::unique_ptr<ArchiveFile> ArchiveFile::Borrow(intptr_t handle) {
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(handle, false));
}

ArchiveFile::~ArchiveFile() {
  if (owned_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ArchiveFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    DWORD chunk = count > (1u << 30) ? (1u << 30) : DWORD(count);
    DWORD n = positional::Read(reinterpret_cast<HANDLE>(handle_), offset, out, chunk);
    if (n == 0) return false;
    out += n;
    offset += n;
    count -= n;
  }
  return true;
}

}  // namespace zipdisk
