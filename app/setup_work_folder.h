// Setup's private working folder for its payload files (the file sources'
// working files, ~fs<S><k>.dll and .zip): one of runstate/work_folder.h,
// named kq-setup-<process>-<start time>-<n> in the temporary folder, made
// new for each run, writable only by its owner and the administrators.
// Windows only.
#pragma once

#include <string>

namespace setupwork {

inline constexpr const char* kPrefix = "kq-setup-";

// At start-up, before the payload is unpacked: removes the working folders
// of setup runs and of uninstaller runs that are no longer alive (a killed
// run's payload with them, an uninstaller's copy that stayed),
// makes this run's own and has every file source make its working files
// there (TFileSource::SetTempFolder). The folder and what is left in it go
// when the program ends. Raises EFCreateError when no folder can be made.
void Begin();

}  // namespace setupwork
