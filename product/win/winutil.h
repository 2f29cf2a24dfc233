// Small Win32 services shared by the product's two programs.
#pragma once

#include <windows.h>

#include <string>

namespace kiv {

// The system's text for an error code, without a trailing line end; a
// generic "Error N" when the system has none.
std::string SystemMessage(DWORD error);

// The full path of this program's file and its folder (no trailing
// backslash).
std::string ModulePath();
std::string ModuleFolder();

// The file name part of a path (after the last backslash, slash or colon).
std::string BaseName(const std::string& path);

// Reads a whole file. Returns false with the system's error code in *error
// when it cannot be opened or read, or ERROR_FILE_TOO_LARGE beyond max_size.
bool ReadWholeFile(const std::string& path, std::string* data, DWORD* error, DWORD max_size);

// Writes data to a new file beside path and then puts it in place of path,
// so that a failed write never leaves a half-written file behind. Returns
// false with the system's error code in *error.
bool WriteFileReplacing(const std::string& path, const std::string& data, DWORD* error);

}  // namespace kiv
