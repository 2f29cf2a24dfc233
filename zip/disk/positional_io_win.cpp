// NtReadFile and NtWriteFile with a byte offset and neither event nor
// completion value are the system's own positional reads and writes.
// ReadFile and WriteFile given an OVERLAPPED do the same on Windows, but
// Wine then also queues a completion for each call, a round trip to its
// server that makes a read of a header some fifty times slower; they are
// what is left should ntdll lack the functions.
#include "zip/disk/positional_io_win.h"

#include <winternl.h>

#include <atomic>

namespace positional {
namespace {

using NtTransferFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, void*, PIO_STATUS_BLOCK, void*, ULONG,
                                      PLARGE_INTEGER, PULONG);

// ntdll is in every process, so it is only looked up: libraries.h's
// KQ_BOUND would link its loader into the zip library, 3 KB more. Every
// thread finds the same function.
NtTransferFn Bound(std::atomic<NtTransferFn>& bound, const char* name) {
  NtTransferFn fn = bound.load(std::memory_order_relaxed);
  if (!fn) {
    FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
    fn = reinterpret_cast<NtTransferFn>(reinterpret_cast<void (*)()>(found));
    bound.store(fn, std::memory_order_relaxed);
  }
  return fn;
}

DWORD Transfer(NtTransferFn nt, HANDLE file, uint64_t offset, void* buffer, DWORD count, bool write) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  if (nt) {
    IO_STATUS_BLOCK status{};
    if (NT_SUCCESS(nt(file, nullptr, nullptr, nullptr, &status, buffer, count, &at, nullptr)))
      return DWORD(status.Information);
    // It failed: the call below fails too, and says why in the system's error code.
  }
  OVERLAPPED position{};
  position.Offset = at.LowPart;
  position.OffsetHigh = DWORD(at.HighPart);
  DWORD n = 0;
  bool done = write ? WriteFile(file, buffer, count, &n, &position) : ReadFile(file, buffer, count, &n, &position);
  return done ? n : 0;
}

std::atomic<NtTransferFn> nt_read{nullptr}, nt_write{nullptr};

}  // namespace

DWORD Read(HANDLE file, uint64_t offset, void* out, DWORD count) {
  return Transfer(Bound(nt_read, "NtReadFile"), file, offset, out, count, false);
}

DWORD Write(HANDLE file, uint64_t offset, const void* data, DWORD count) {
  return Transfer(Bound(nt_write, "NtWriteFile"), file, offset, const_cast<void*>(data), count, true);
}

}  // namespace positional
