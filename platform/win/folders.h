// Folder creation, as the install needs it.
#pragma once

#include <string>

#include <vector>

// Creates the folder and any missing parents; one trailing backslash is
// ignored. Raises EInOutError "Unable to create directory" for an empty path.
// A folder that cannot be made is not reported: what then needs it fails.
// Returns the folders it made, outermost first.
std::vector<std::string> ForceDirectories(std::string path);
