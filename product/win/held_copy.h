// A copy of a file that another process cannot change between its making and
// its use: created exclusively and held from the first moment, its bytes
// summed (SHA-256) as they are read from the source, then held for reading
// only, writing and deletion denied to others, and checked against that sum.
// The uninstaller makes its working copy of itself so and starts it while
// the copy is still held.
#pragma once

#include <string>

#include "platform/sha256.h"
#include "platform/win/handles.h"

namespace kiv {

struct HeldCopy {
  unique_hfile file;        // the copy: others may read it, not write, rename or delete it
  Sha256::Digest digest{};  // of the bytes read from the source
  uint64_t size = 0;
  std::string error;        // why there is no copy; "" when it was made and checked
  bool damaged = false;     // another program changed or opened the copy while it was made
  bool name_taken = false;  // something else has (or holds) the copy's name already; left alone
};

// Reads source through a handle that denies writing to others and writes its
// bytes into the new file copy (which must not exist; it is held from its
// creation), summing them on that pass; then holds the copy for reading and
// checks that it is the file written and holds those bytes. On any failure
// the copy is deleted (never through a link) and error says why.
HeldCopy MakeHeldCopy(const std::string& source, const std::string& copy);

// The held copy still holds the bytes its digest was taken of.
bool StillHolds(const HeldCopy& copy);

// The program the system mapped into process (started suspended) is the held
// copy: the file its image name leads to now is the one held. A folder of the
// path renamed and another put in its place (Windows refuses to rename a
// folder with a file open in it; Wine does not) leads elsewhere.
bool RunsHeldCopy(const HeldCopy& copy, HANDLE process);

}  // namespace kiv
