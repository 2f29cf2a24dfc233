// An archive file on Windows: opened for reading with sharing that lets it
// be held open by others (read and write, not delete), read at an offset,
// so that threads share no file position.
#include <windows.h>
#include <winternl.h>

#include <atomic>

#include "platform/win/text.h"
#include "zip/disk/disk.h"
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

namespace {

using NtReadFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, void*, PIO_STATUS_BLOCK, void*, ULONG,
                                      PLARGE_INTEGER, PULONG);

// Up to count bytes at offset into out; 0 at the end of the file or on an
// error. NtReadFile with a byte offset and neither event nor completion value
// is the system's own positional read. ReadFile given an OVERLAPPED does the
// same on Windows, but Wine then also queues a completion for each read, a
// round trip to its server that makes a read of a header some fifty times
// slower; ReadFile is what is left should ntdll lack the function.
DWORD ReadSome(HANDLE file, uint64_t offset, char* out, DWORD count) {
  // ntdll is in every process, so it is only looked up: libraries.h's
  // KQ_BOUND would link its loader into the zip library, 3 KB more.
  static std::atomic<NtReadFileFn> bound{nullptr};  // every thread finds the same function
  NtReadFileFn nt_read = bound.load(std::memory_order_relaxed);
  if (!nt_read) {
    FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtReadFile");
    nt_read = reinterpret_cast<NtReadFileFn>(reinterpret_cast<void (*)()>(found));
    bound.store(nt_read, std::memory_order_relaxed);
  }
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  if (nt_read) {
    IO_STATUS_BLOCK status{};
    return NT_SUCCESS(nt_read(file, nullptr, nullptr, nullptr, &status, out, count, &at, nullptr))
               ? DWORD(status.Information)
               : 0;
  }
  OVERLAPPED position{};
  position.Offset = at.LowPart;
  position.OffsetHigh = DWORD(at.HighPart);
  DWORD n = 0;
  return ReadFile(file, out, count, &n, &position) ? n : 0;
}

}  // namespace

bool ArchiveFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    DWORD chunk = count > (1u << 30) ? (1u << 30) : DWORD(count);
    DWORD n = ReadSome(reinterpret_cast<HANDLE>(handle_), offset, out, chunk);
    if (n == 0) return false;
    out += n;
    offset += n;
    count -= n;
  }
  return true;
}

}  // namespace zipdisk
