// The few file-system services the portable code needs. Paths are byte
// strings in the system code page; on Windows they use backslashes.
#pragma once

#include <cstdint>
#include <string>

namespace files {

// The system temporary folder without a trailing separator: GetTempPathA on
// Windows, TMPDIR (else /tmp) elsewhere.
std::string TempFolder();

// The seconds (0 to 59) of the current local time of day.
int CurrentSecond();

bool Exists(const std::string& path);  // a file (not a folder) is there
bool Delete(const std::string& path);  // true when the file is gone

enum class CreateResult { Created, AlreadyExists, Failed };
// Creates an empty file exclusively: fails with AlreadyExists when any entry
// of that name is already there, so two processes never share a name.
CreateResult CreateNew(const std::string& path);

// Renames from over to, replacing to. Used to publish finished outputs.
bool Replace(const std::string& from, const std::string& to);

// The system's text for the last failed file-system call.
std::string LastErrorText();
// The system's text for an error code of the platform (Windows' GetLastError
// values, errno elsewhere), without trailing line breaks; "system error N"
// when the system has none.
std::string SystemErrorText(uint32_t code);

}  // namespace files
