// Win32 services of the product's two programs that the platform layer does
// not offer: their own file and folder, their command line, and reading and
// writing a whole file. Paths and text are UTF-8; the calls are the W forms.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The full path of this program's file (GetModuleFileNameW) and its folder
// (no trailing backslash).
std::string ModulePath();
std::string ModuleFolder();

// The arguments after the program name, split by CommandLineToArgvW from
// GetCommandLineW.
std::vector<std::string> CommandLineArguments();

// Text in the system's ANSI code page (as files of earlier versions hold
// it) as UTF-8.
std::string AnsiToUtf8(std::string_view bytes);

// Reads a whole file. Returns false with the system's error code in *error
// when it cannot be opened or read, or ERROR_FILE_TOO_LARGE beyond max_size.
bool ReadWholeFile(const std::string& path, std::string* data, DWORD* error, DWORD max_size);

// Writes data to a new file beside path and then puts it in place of path,
// so that a failed write never leaves a half-written file behind. Returns
// false with the system's error code in *error.
bool WriteFileReplacing(const std::string& path, const std::string& data, DWORD* error);

}  // namespace kiv
