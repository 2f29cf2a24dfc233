// Reading and writing a file at an offset on Windows, from several threads
// at once: the archive is read so, and the blocks of an entry in blocks are
// written so.
#pragma once

#include <windows.h>

#include <cstdint>

namespace positional {

// Up to count bytes at offset into out, or from data; 0 at the end of the
// file (reading) or on an error, with the system's error code then in
// GetLastError.
DWORD Read(HANDLE file, uint64_t offset, void* out, DWORD count);
DWORD Write(HANDLE file, uint64_t offset, const void* data, DWORD count);

}  // namespace positional
