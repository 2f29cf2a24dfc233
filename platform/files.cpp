// The portable part of the file services (files.h); the system calls live in
// files_posix.cpp and files_win.cpp.
#include "platform/files.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace files {

namespace {

#ifdef _WIN32
// The colon makes "C:setup.exe" end in the name "setup.exe".
constexpr char kSeparators[] = "\\/:";
#else
constexpr char kSeparators[] = "/\\";
#endif

}  // namespace

std::string BaseName(const std::string& path) {
  size_t last = path.find_last_of(kSeparators);
  return last == std::string::npos ? path : path.substr(last + 1);
}

// Takes both slashes on every platform but never the colon, so "C:setup.exe" has no folder part
// here although BaseName splits it.
std::string FolderOf(const std::string& path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? std::string() : path.substr(0, last);
}

namespace {

// Stops at one character, so that "/" stays the root and does not become empty.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

}  // namespace

// The folder is trimmed and folded just as Find does with a path's folder, since the two are
// compared as text. Another spelling of the same folder, such as a relative one, does not match
// and its paths are looked up singly.
FolderListing::FolderListing(const std::string& folder) : folder_(FoldName(WithoutTrailingSeparators(folder))) {
  std::vector<FolderEntry> entries;
  listed_ = ListFolder(folder, entries);
  for (FolderEntry& entry : entries) {
    // The key is made before the move below empties entry.name. Of two names that fold alike, the
    // later one stays.
    std::string key = FoldName(entry.name);
    names_[key] = std::move(entry);
  }
}

// Null has two meanings, told apart by known: true says the entry is not there, false that the
// caller must ask the system.
const FolderEntry* FolderListing::Find(const std::string& path, bool* known) const {
  *known = listed_ && FoldName(WithoutTrailingSeparators(FolderOf(path))) == folder_;
  if (!*known) return nullptr;
  auto found = names_.find(FoldName(BaseName(path)));
  return found == names_.end() ? nullptr : &found->second;
}

bool FolderListing::Exists(const std::string& path) const {
  bool known;
  const FolderEntry* entry = Find(path, &known);
  return known ? entry && !entry->folder : files::Exists(path);
}

bool FolderListing::Taken(const std::string& path) const {
  bool known;
  const FolderEntry* entry = Find(path, &known);
  return known ? entry != nullptr : files::Taken(path);
}

const FolderEntry* FolderListing::Entry(const std::string& path) const {
  bool known;
  return Find(path, &known);
}

bool ResolvesElsewhere(const std::string& path, std::string* target) {
  return LinkJudge().ResolvesElsewhere(path, target);
}

// The stream is closed when this returns, leaving the empty file in place to hold the name.
CreateResult CreateNew(const std::string& path) {
  std::unique_ptr<TFileStream> closed_at_once;
  return CreateNew(path, closed_at_once);
}

namespace {

// The loop of ReserveNewFile and ReserveHeldFile; held is null for the first.
std::string Reserve(const FunctionRef<std::string(int attempt)>& candidate, int attempts,
                    std::unique_ptr<TFileStream>* held, bool renamable = false) {
  std::string name;
  for (int k = 0; k < attempts; ++k) {
    name = candidate(k);
    switch (held ? CreateNew(name, *held, renamable) : CreateNew(name)) {
      case CreateResult::Created:
        return name;
      case CreateResult::AlreadyExists:
        // Goes on with the for loop and the next candidate; only a taken name is worth another
        // try.
        continue;
      case CreateResult::Failed:
        // The error text is taken right after the failed call, before another call can replace it.
        RaiseCannotCreate(name, LastErrorText());
    }
  }
  // Reached when each candidate was taken; name is the last one tried. With 5 attempts the message
  // names the fifth and speaks of the 4 before it.
  RaiseCannotCreate(name, Format("The %d names before it are taken as well", attempts - 1));
}

}  // namespace

std::string ReserveNewFile(const FunctionRef<std::string(int attempt)>& candidate, int attempts) {
  return Reserve(candidate, attempts, nullptr);
}

std::unique_ptr<TFileStream> ReserveHeldFile(const FunctionRef<std::string(int attempt)>& candidate, int attempts,
                                             bool renamable) {
  std::unique_ptr<TFileStream> held;
  // The returned name is not needed, as the stream is the result. Reserve returns only after
  // creating a file and otherwise throws, so running out of names never shows as a null stream.
  Reserve(candidate, attempts, &held, renamable);
  return held;
}

std::string CannotCreateText(const std::string& path, const std::string& reason) {
  return Format("Cannot create file \"%s\". %s", path.c_str(), reason.c_str());
}

void RaiseCannotCreate(const std::string& path, const std::string& reason) {
  throw EFCreateError(CannotCreateText(path, reason));
}

}  // namespace files
