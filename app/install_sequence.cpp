#include "app/install_sequence.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/streams.h"
#include "platform/threads.h"
#include "platform/win/folders.h"
#include "platform/win/handles.h"
#include "platform/win/libraries.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "runstate/install_list.h"
#include "product/win/system_folders.h"
#include "registration/install.h"
#include "runstate/undo_log.h"
#include "zip/format/entry_names.h"

namespace {

constexpr uint64_t kBytesPerMB = 1024 * 1024;

void Continue(InstallSink& sink) {
  if (!sink.KeepGoing()) throw EAbort("The installation was stopped");
}

std::string Join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

// The names in the destination that the install writes: the two libraries
// and every file of the archive, landing flat.
std::vector<std::string> TargetNames(const TZipMaster& zip) {
  std::vector<std::string> names = {kiv::kZipLibraryName, kiv::kUnzipLibraryName};
  for (const TZipDirEntry& entry : zip.ZipContents()) {
    if (!entry.LandingName.empty()) names.push_back(entry.LandingName);
  }
  return names;
}

// The fewest paths a thread is started to look at, where many are looked at
// side by side; a few are looked at on this thread alone.
constexpr size_t kPathsPerThread = 16;
constexpr size_t kHashBufferBytes = 64 * 1024;

// Another process holds the file open (the product itself, running).
bool InUse(const std::string& path) {
  unique_hfile file(CreateFileW(text::ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file) return false;
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Waits, asking the user, until no file that the install replaces is in use.
// Most are free: they are all looked at side by side first. One found in use
// is looked at again until it is free; once the user has been asked, every
// later one is looked at again too, since time has passed.
void WaitUntilFree(const std::vector<std::string>& paths, InstallSink& sink) {
  std::vector<char> in_use(paths.size());
  threads::ForRanges(paths.size(), kPathsPerThread, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) in_use[i] = InUse(paths[i]);
  });
  bool asked = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!in_use[i] && !asked) continue;
    while (InUse(paths[i])) {
      asked = true;
      if (!sink.RetryFileInUse(paths[i])) throw EAbort("The installation was stopped");
    }
  }
}

// The free space for this user on the volume that holds folder (or would
// hold it: its nearest existing parent).
uint64_t FreeBytes(std::string folder) {
  while (!folder.empty() && !files::FolderExists(folder)) {
    std::string parent = files::FolderOf(folder);
    if (parent == folder) break;
    folder = parent;
  }
  ULARGE_INTEGER available{};
  std::wstring wide = text::ToWide(folder.empty() || folder.back() == ':' ? folder + "\\" : folder);
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return UINT64_MAX;  // not known: try
  return available.QuadPart;
}

std::string Megabytes(uint64_t bytes, bool round_up) {
  uint64_t tenths = (bytes * 10 + (round_up ? kBytesPerMB - 1 : 0)) / kBytesPerMB;
  return Format("%llu.%llu", static_cast<unsigned long long>(tenths / 10), static_cast<unsigned long long>(tenths % 10));
}

void CheckFreeSpace(const std::string& destination, uint64_t needed) {
  uint64_t free = FreeBytes(destination);
  if (free >= needed) return;
  throw EDiskFull(Format("There is not enough free space for %s: it needs %s MB, %s MB are free", destination.c_str(),
                         Megabytes(needed, true).c_str(), Megabytes(free, false).c_str()));
}

uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(text::ToWide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Stops before anything changes when one of paths, which the install would
// move, replace or delete, leads elsewhere: acting through it would act on
// its target. Each judgement is a few round trips to the file system, and an
// upgrade judges every file it replaces: they are judged side by side, each
// range up to its first that resolves elsewhere, and the first of all is
// named.
void RefuseLinks(const std::vector<std::string>& paths) {
  std::vector<char> elsewhere(paths.size());
  std::vector<std::string> targets(paths.size());
  threads::ForRanges(paths.size(), kPathsPerThread, [&](size_t begin, size_t end) {
    files::LinkJudge judge;
    for (size_t i = begin; i < end; ++i)
      if ((elsewhere[i] = judge.ResolvesElsewhere(paths[i], &targets[i]))) return;
  });
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!elsewhere[i]) continue;
    const std::string& target = targets[i];
    throw EInOutError(Format("%s is a link to %s. Remove it, then run setup again", paths[i].c_str(),
                             target.empty() ? "a place that cannot be found" : target.c_str()));
  }
}

// What a run that was stopped left in the destination ("~kqold<n>.tmp" may
// be the only copy left of an earlier version): deleted once the install has
// committed, never before, each through a handle that reached it.
void RemoveLeftovers(const std::vector<std::string>& paths) {
  files::LinkJudge links;
  for (const std::string& path : paths) links.Delete(path);
}

// A name Windows refuses for a folder: a character it never allows in a
// name, anywhere after the drive.
bool InvalidFolderName(const std::string& path) {
  size_t from = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0) from = 4;
  for (size_t i = from; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 32 || std::strchr("<>:\"|?*", c)) return true;
  }
  return false;
}

// The folders of path that are not there, outermost first: those that
// ForceDirectories will make (it stops at a drive or a share root).
std::vector<std::string> MissingFolders(std::string path) {
  std::vector<std::string> missing;
  // A file in the way is not made into a folder: ForceDirectories fails there.
  while (!path.empty() && GetFileAttributesW(text::ToWide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    missing.insert(missing.begin(), path);
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0 || path[cut - 1] == ':' || path[cut - 1] == '\\') break;
    path = path.substr(0, cut);
  }
  return missing;
}

// The names as Windows compares them.
std::set<std::string> Folded(const std::vector<std::string>& names) {
  std::set<std::string> folded;
  for (const std::string& name : names) folded.insert(files::FoldName(name));
  return folded;
}

// What an earlier installation in folder put there: its list, else the
// files every installation before the list had.
kiv::InstallList EarlierList(const std::string& folder, bool* had_list) {
  std::string path = Join(folder, kiv::kInstallListName);
  *had_list = false;
  if (files::Exists(path)) {
    try {
      TFileStream file(path, FileMode::OpenRead);
      std::string content(size_t(file.Size()), '\0');
      if (!content.empty()) file.ReadBuffer(&content[0], content.size());
      if (std::optional<kiv::InstallList> list = kiv::ParseInstallList(content, folder)) {
        *had_list = true;
        return std::move(*list);
      }
    } catch (const Exception&) {
    }
  }
  kiv::InstallList list;
  list.files = kiv::InstalledFiles();
  return list;
}

// Opens an installed file so that no one can change, replace or delete it
// while it is held (readers and the loader still can), and checks that it
// holds the carried bytes and is the file that was renamed into place.
std::unique_ptr<TFileStream> HoldChecked(const std::string& path, uint32_t expected_crc,
                                         const BY_HANDLE_FILE_INFORMATION& written) {
  HANDLE handle = CreateFileW(text::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw EInOutError(Format("Cannot open file \"%s\". %s", path.c_str(), files::LastErrorText().c_str()));
  auto file = std::make_unique<TFileStream>(path, reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION now;
  bool same = GetFileInformationByHandle(handle, &now) && now.dwVolumeSerialNumber == written.dwVolumeSerialNumber &&
              now.nFileIndexHigh == written.nFileIndexHigh && now.nFileIndexLow == written.nFileIndexLow;
  TCrcStream sum;
  sum.CopyFrom(*file, file->Size());
  if (!same || sum.Crc() != expected_crc) throw EInOutError(Format("\"%s\" was changed after it was copied", path.c_str()));
  return file;
}

// A library copied into the destination, held from its creation.
struct HeldLibrary {
  std::unique_ptr<TFileStream> file;  // shares only reading: no one else writes, renames or deletes it
  BY_HANDLE_FILE_INFORMATION written{};
};

// Copies a payload library (its working file, checked as it is copied) into
// the destination under its own name, which was cleared before (its file
// moved aside), creating it exclusively and holding it from its creation on.
HeldLibrary InstallLibrary(TFileSource& source, const std::string& destination, const char* name) {
  std::string to = Join(destination, name);
  HeldLibrary library;
  try {
    if (files::CreateNew(to, library.file) != files::CreateResult::Created) {
      // Something took the name since it was cleared: it is not ours to replace.
      throw EInOutError(files::LastErrorText());
    }
    source.WriteTo(*library.file);
  } catch (const EDamagedData&) {
    files::DeleteHeldFile(std::move(library.file));
    throw;  // the damaged-setup report, as at start-up
  } catch (const Exception& e) {
    files::DeleteHeldFile(std::move(library.file));
    throw EInOutError(Format("Cannot copy %s to %s. %s", name, to.c_str(), e.Message().c_str()));
  }
  GetFileInformationByHandle(reinterpret_cast<HANDLE>(library.file->Handle()), &library.written);
  return library;
}

// Extracts the archive but the entries to keep, moving the bar from 60
// towards 70 as its bytes are written and letting the windows paint and the
// user stop meanwhile.
void Extract(TZipMaster& zip, const std::vector<unsigned long>& keep, InstallSink& sink) {
  int shown = 60;
  zip.OnProgress = [&sink, &shown](uint64_t done, uint64_t total, const std::string&) {
    int position = 60 + int(total == 0 ? 0 : std::min<uint64_t>(9, done * 10 / total));
    if (position > shown) sink.Progress(shown = position);
    return sink.KeepGoing();
  };
  auto unfollow = scope_exit([&zip] { zip.OnProgress = nullptr; });
  try {
    zip.Extract(keep);
  } catch (const EZipCancelled&) {
    throw EAbort("The installation was stopped");
  }
}

// Whether the folder that the App Paths entry names may lose the earlier
// installation's files when the installation moves: a folder the folder rule
// allows (the one the uninstaller applies too), and not a link. One that is
// not stays as it is, and the log says why.
bool EarlierFolderMayGo(const std::string& folder, InstallSink& sink) {
  kiv::FolderVerdict verdict = kiv::CheckFolder(kiv::WindowsCanonicalPath(folder), kiv::GatherSystemFolders());
  std::string why = verdict != kiv::FolderVerdict::Ok ? kiv::FolderRefusalText(folder, verdict)
                    : files::ResolvesElsewhere(folder) ? folder + " is a link"
                                                       : std::string();
  if (!why.empty()) sink.Step("earlier folder", "kept", why);
  return why.empty();
}

// What a move did to the earlier folder, once committed: the earlier
// installation's files that went, by name, and the folder, removed or kept
// with what stayed in it, the user's own (setup's temporary names, deleted
// at the next start when held now, left out), at most kNamesShown names.
void ReportEarlierFolder(const std::string& folder, const std::vector<std::string>& gone, InstallSink& sink) {
  constexpr size_t kNamesShown = 50;
  const size_t cut = folder.size() + (folder.back() == '\\' ? 0 : 1);
  std::string names;
  for (const std::string& path : gone)
    names.append(names.empty() ? ": " : ", ").append(path, std::min(path.size(), cut), std::string::npos);
  if (!names.empty()) sink.Step("earlier files", "removed", folder + names);
  std::vector<files::FolderEntry> entries;
  if (!files::FolderExists(folder)) {
    sink.Step("earlier folder", "removed", folder);
    return;
  }
  if (!files::ListFolder(folder, entries)) return;
  std::set<std::string> stayed;  // in order
  for (const files::FolderEntry& entry : entries)
    if (!TUndoLog::IsLeftoverName(entry.name)) stayed.insert(entry.name + (entry.folder ? "\\" : ""));
  std::string kept;
  size_t shown = 0;
  for (const std::string& name : stayed)
    if (++shown <= kNamesShown) kept.append(kept.empty() ? "" : ", ").append(name);
  if (shown > kNamesShown) kept += Format(" and %d more", int(shown - kNamesShown));
  sink.Step("earlier folder", "kept",
            kept.empty()
                ? Format("%s: files in use there now go at the next start, and the folder with them", folder.c_str())
                : Format("%s holds what the installation did not put there: %s", folder.c_str(), kept.c_str()));
}

// The archive's entries whose files are already in place, unchanged: the
// file at the entry's name holds exactly the entry's bytes (its size and
// SHA-256, which the packer recorded in the archive). An upgrade leaves them
// alone: they are neither moved aside nor written again nor deleted. The
// earlier installation's list says what each file held when it was written
// (its size, last-write time and SHA-256): a file whose size and last-write
// time are still those is taken to hold those bytes, since every write sets
// the time and the extraction set the recorded one; a file someone changed
// and then set the time back was changed by someone who could write the
// installation anyway, as after any install. Any other file of the entry's
// size is read and summed (an installation from before the list kept sums,
// or a time that moved). The indexes of the entries, in ZipContents.
std::set<size_t> UnchangedEntries(const TZipMaster& zip, const std::string& destination,
                                  const files::FolderListing& here, const kiv::InstallList& earlier) {
  const std::vector<TZipDirEntry>& entries = zip.ZipContents();
  std::set<size_t> unchanged;
  std::vector<size_t> to_read;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TZipDirEntry& entry = entries[i];
    if (entry.LandingName.empty() || entry.Sha256.empty()) continue;
    const files::FolderEntry* file = here.Entry(Join(destination, entry.LandingName));
    if (!file || file->folder || file->link || file->size != entry.UncompressedSize) continue;
    auto sum = earlier.sums.find(files::FoldName(entry.LandingName));
    if (sum == earlier.sums.end() || sum->second.size != file->size || sum->second.write_time != file->write_time)
      to_read.push_back(i);
    else if (sum->second.sha256 == entry.Sha256)
      unchanged.insert(i);
  }
  std::vector<char> same(to_read.size());
  threads::ForRanges(to_read.size(), kPathsPerThread, [&](size_t begin, size_t end) {
    std::vector<uint8_t> buffer(kHashBufferBytes);
    for (size_t k = begin; k < end; ++k) {
      const TZipDirEntry& entry = entries[to_read[k]];
      try {
        TFileStream file(Join(destination, entry.LandingName), FileMode::OpenRead);
        Sha256 sha;
        for (size_t n; (n = file.Read(buffer.data(), buffer.size())) > 0;) sha.Update(buffer.data(), n);
        Sha256::Digest digest = sha.Finish();
        same[k] = std::string(digest.begin(), digest.end()) == entry.Sha256;
      } catch (const Exception&) {
        // Not readable: replaced as any changed file.
      }
    }
  });
  for (size_t k = 0; k < to_read.size(); ++k)
    if (same[k]) unchanged.insert(to_read[k]);
  return unchanged;
}

// What each of the archive's files in destination holds now, for the list:
// its size and last-write time as the folder lists them, and the SHA-256 the
// packer recorded for its entry.
std::map<std::string, kiv::FileSum> SumsOf(const TZipMaster& zip, const std::string& destination) {
  std::map<std::string, kiv::FileSum> sums;
  const files::FolderListing there(destination);
  for (const TZipDirEntry& entry : zip.ZipContents()) {
    if (entry.LandingName.empty() || entry.Sha256.empty()) continue;
    const files::FolderEntry* file = there.Entry(Join(destination, entry.LandingName));
    if (file && !file->folder && file->size == entry.UncompressedSize)
      sums[files::FoldName(entry.LandingName)] = {file->size, file->write_time, entry.Sha256};
  }
  return sums;
}

void WriteList(const std::string& path, const kiv::InstallList& list) {
  std::string text = kiv::FormatInstallList(list);
  TFileStream file(path, FileMode::Create);
  file.WriteBuffer(text.data(), text.size());
}

void Install(const std::string& destination, const InstallOptions& options, InstallPayload& payload,
             InstallSink& sink, std::unique_ptr<TUndoLog>& undo_holder, std::vector<std::string>& leftovers) {
  // Nothing changes until the archive, the files it replaces and the space
  // it needs have been checked.
  if (InvalidFolderName(destination))
    throw EInOutError(Format("Unable to create directory. \"%s\" is not a valid folder name", destination.c_str()));
  for (TFileSource* source : {&payload.zipdll, &payload.unzdll, &payload.archive}) source->Verify();
  const uint64_t total = InstallNeeds(payload);  // what the installation holds
  payload.zip.CheckEntries();
  std::vector<std::string> names = TargetNames(payload.zip), targets;
  const uint64_t libraries = FileSize(payload.zipdll.FileName()) + FileSize(payload.unzdll.FileName());
  for (const std::string& name : names) targets.push_back(Join(destination, name));
  const std::string list_path = Join(destination, kiv::kInstallListName);

  // What the destination holds, read once: the checks and the journal ask
  // it instead of looking up each name, most of which are not there yet.
  const files::FolderListing here(destination);
  auto present = [&here](const std::vector<std::string>& paths) {
    std::vector<std::string> there;
    for (const std::string& path : paths)
      if (here.Taken(path)) there.push_back(path);
    return there;
  };

  // The earlier installation: in this folder (an upgrade), or recorded in
  // another one (a move).
  bool earlier_here = false;
  kiv::InstallList earlier = EarlierList(destination, &earlier_here);
  std::vector<std::string> dropped;  // earlier files here that the archive no longer carries
  std::set<std::string> carried = Folded(names);
  for (const std::string& name : earlier.files) {
    std::string path = Join(destination, name);
    if (!carried.count(files::FoldName(name)) && !kiv::SamePath(name, kiv::kInstallListName) && here.Exists(path))
      dropped.push_back(path);
  }
  // The earlier installation of this scope: the other scope's stands beside it.
  std::string old_folder = ReadRegString(kiv::RootsOf(options.scope).records, kiv::kAppPathsKey, kiv::kAppFolderValue);
  std::vector<std::string> old_files, old_folders;
  if (!old_folder.empty() && !kiv::SamePath(old_folder, destination) && files::FolderExists(old_folder) &&
      EarlierFolderMayGo(old_folder, sink)) {
    old_folder = kiv::CanonicalPath(old_folder);
    bool had_list = false;
    kiv::InstallList old_list = EarlierList(old_folder, &had_list);
    for (const std::string& name : old_list.files)
      if (files::Exists(Join(old_folder, name))) old_files.push_back(Join(old_folder, name));
    if (had_list) old_files.push_back(Join(old_folder, kiv::kInstallListName));
    old_folders = had_list ? old_list.folders : std::vector<std::string>{old_folder};
  } else {
    old_folder.clear();
  }

  // Of an upgrade in this folder, what is already in place stays untouched;
  // the rest is replaced (and written: that is the space it needs).
  const std::set<size_t> unchanged = UnchangedEntries(payload.zip, destination, here, earlier);
  std::set<std::string> kept;  // their paths as Windows compares them
  uint64_t needed = libraries;
  for (size_t i = 0; i < payload.zip.ZipContents().size(); ++i) {
    const TZipDirEntry& entry = payload.zip.ZipContents()[i];
    if (unchanged.count(i))
      kept.insert(files::FoldName(Join(destination, entry.LandingName)));
    else
      needed += entry.UncompressedSize;
  }
  std::vector<std::string> changing;  // the targets that are written
  for (const std::string& target : targets)
    if (!kept.count(files::FoldName(target))) changing.push_back(target);

  std::vector<std::string> replaced = changing;
  replaced.push_back(list_path);
  replaced.insert(replaced.end(), dropped.begin(), dropped.end());
  if (files::FolderExists(destination)) leftovers = TUndoLog::LeftoversIn(destination);
  std::vector<std::string> touched = present(replaced);
  touched.insert(touched.end(), old_files.begin(), old_files.end());
  touched.insert(touched.end(), leftovers.begin(), leftovers.end());
  RefuseLinks(touched);
  std::vector<std::string> busy = present(changing);
  busy.insert(busy.end(), dropped.begin(), dropped.end());
  busy.insert(busy.end(), old_files.begin(), old_files.end());
  WaitUntilFree(busy, sink);
  CheckFreeSpace(destination, needed);
  sink.Step("check", "ok",
            Format("%d files, %d of them already in place, %s MB", int(targets.size()), int(unchanged.size()),
                   Megabytes(needed, true).c_str()));
  Continue(sink);

  undo_holder = options.journal.empty() ? std::make_unique<TUndoLog>()
                                        : std::make_unique<TUndoLog>(options.journal, destination, old_folder);
  TUndoLog& undo = *undo_holder;
  std::vector<std::string> made = MissingFolders(destination);
  undo.CreatingFolders(made);
  ForceDirectories(destination);
  if (!files::FolderExists(destination)) throw EInOutError("Unable to create directory");
  sink.Step("folder", "ok", destination);
  // The extraction makes the destination the current folder, which would keep
  // it from going.
  undo.OnRollback([] { SetCurrentDirectoryW(text::ToWide(SystemFolder()).c_str()); });
  undo.SweepOnRollback(destination);
  sink.Progress(10);
  // One journal batch for every file of the destination that the install
  // replaces or removes, before the first of them is touched; the folder is
  // read again for it, since the user may have taken their time (a file in
  // use) since the checks.
  undo.MoveAside(replaced, files::FolderListing(destination));

  Continue(sink);
  // Nothing loads the archive library during the install: it stays held as
  // it was written, checked on that pass, until the install is complete.
  HeldLibrary zip_library = InstallLibrary(payload.zipdll, destination, kiv::kZipLibraryName);
  sink.Step(kiv::kZipLibraryName, "ok", Join(destination, kiv::kZipLibraryName));
  sink.Progress(20);
  Continue(sink);
  // The extraction loads this copy, which the loader cannot open while it is
  // held for writing: it is held again for reading, checked to be the file
  // that was written and to hold the carried bytes, until the end.
  HeldLibrary unzip_written = InstallLibrary(payload.unzdll, destination, kiv::kUnzipLibraryName);
  unzip_written.file.reset();
  std::unique_ptr<TFileStream> unzip_library =
      HoldChecked(Join(destination, kiv::kUnzipLibraryName), payload.unzdll.FileCrc(), unzip_written.written);
  sink.Step(kiv::kUnzipLibraryName, "ok", Join(destination, kiv::kUnzipLibraryName));
  for (int position : {30, 40, 50, 60}) sink.Progress(position);

  Continue(sink);
  payload.zip.SetDLLDirectory(destination);
  payload.zip.SetExtrBaseDir(destination);
  // What is in place already stays as it is; everything else is written.
  Extract(payload.zip, std::vector<unsigned long>(unchanged.begin(), unchanged.end()), sink);
  sink.Step("extract", "ok",
            Format("%d files, %d left as they were", payload.zip.SuccessCnt(), payload.zip.SkippedCnt()));

  if (!dropped.empty()) sink.Step("earlier files", "removed", Format("%d files", int(dropped.size())));
  sink.Progress(70);

  Continue(sink);
  // Shortcuts that a machine-wide installation used to put into the
  // installing user's folders move to the common ones.
  bool start_menu = options.start_menu, desktop = options.desktop;
  if (options.scope == kiv::InstallScope::Machine) {
    std::vector<std::string> executables = {Join(destination, kiv::kExecutableName)};
    if (!old_folder.empty()) executables.push_back(Join(old_folder, kiv::kExecutableName));
    UserFolderShortcuts earlier_links = ForgetUserFolderShortcuts(executables, undo);
    start_menu = start_menu || earlier_links.start_menu;
    desktop = desktop || earlier_links.desktop;
  }
  uint32_t size_kb = uint32_t(std::min<uint64_t>((total + 1023) / 1024, UINT32_MAX));
  std::vector<std::string> shortcuts = RegisterProduct(
      destination, options.associate, start_menu, desktop, &undo, size_kb, options.scope,
      [&sink](const char* step, const char* outcome, const std::string& detail) {
        sink.Step(step, outcome, detail);
      },
      options.release);

  // The list of what this installation put here, for its uninstaller; an
  // upgrade in the same folder keeps the folders the first install made.
  kiv::InstallList list;
  list.scope = kiv::ScopeName(options.scope);
  list.files = names;
  list.sums = SumsOf(payload.zip, destination);
  if (earlier_here) list.folders = earlier.folders;
  std::set<std::string> listed = Folded(list.folders);
  for (const std::string& folder : made)
    if (!listed.count(files::FoldName(folder))) list.folders.push_back(folder);
  list.shortcuts = shortcuts;
  WriteList(list_path, list);
  sink.Step("register", "ok",
            Format("association %d, Start Menu %d, Desktop %d", options.associate, start_menu, desktop));

  // The earlier folder goes once the new installation is complete, in the
  // same transaction: its files are moved aside now and deleted on commit.
  if (!old_folder.empty()) {
    Continue(sink);
    ForgetEarlierRegistration(old_folder, options.associate, start_menu, desktop, options.scope, undo);
    undo.MoveAside(old_files, files::FolderListing(old_folder));
    undo.RemoveFoldersOnCommit(old_folders);
    // Told once committed: only then is it known what went.
    undo.OnCommit([old_folder, old_files, &sink] { ReportEarlierFolder(old_folder, old_files, sink); });
  }
  sink.Progress(100);
}

}  // namespace

uint64_t InstallNeeds(InstallPayload& payload) {
  // The archive is read through the held working file only, never by its name.
  if (const TFileStream* held = payload.archive.HeldFile())
    payload.zip.SetZipFile(payload.archive.FileName(), *held);
  else
    payload.zip.SetZipFilename(payload.archive.FileName());
  uint64_t needed = FileSize(payload.zipdll.FileName()) + FileSize(payload.unzdll.FileName());
  for (const TZipDirEntry& entry : payload.zip.ZipContents()) needed += entry.UncompressedSize;
  return needed;
}

int RequiredMegabytes(uint64_t bytes) {
  constexpr uint64_t kLeast = 2;
  return int(std::min<uint64_t>(std::max(kLeast, (bytes + kBytesPerMB - 1) / kBytesPerMB), INT32_MAX));
}

std::string InstallDestination(const std::string& typed) {
  if (typed.find_first_not_of(' ') == std::string::npos) throw EInOutError("Unable to create directory");
  std::string full = files::FullPath(typed);
  if (full.empty()) throw EInOutError("Unable to create directory");
  bool root = full.size() == 3 && full[1] == ':';
  if (!root && full.size() > 1 && full.back() == '\\') full.pop_back();
  // Every installed name must fit under it (the archive's names are checked
  // against the same length).
  if (text::ToWide(full).size() > entrynames::kMaxDestinationLength)
    throw EInOutError(Format("The folder \"%s\" is too long: setup installs into folders of at most %d characters",
                             full.c_str(), int(entrynames::kMaxDestinationLength)));
  // What the uninstaller would refuse to remove is refused here, before
  // anything changes; a device is named as typed ("NUL" becomes "\\.\NUL").
  kiv::FolderVerdict verdict = kiv::CheckFolder(kiv::WindowsCanonicalPath(full), kiv::GatherSystemFolders());
  if (verdict == kiv::FolderVerdict::Ok && kiv::NamesDevice(typed)) verdict = kiv::FolderVerdict::Device;
  if (verdict != kiv::FolderVerdict::Ok)
    throw EInOutError(kiv::FolderRefusalText(verdict == kiv::FolderVerdict::Device ? typed : full, verdict));
  return full;
}

void RunInstallSequence(const std::string& destination, const InstallOptions& options, InstallPayload& payload,
                        InstallSink& sink) {
  std::unique_ptr<TUndoLog> undo;
  std::vector<std::string> leftovers;
  std::string message;
  std::exception_ptr error;  // the program's own exceptions go on as they are
  try {
    Install(destination, options, payload, sink, undo, leftovers);
    undo->Commit();
    RemoveLeftovers(leftovers);
    return;
  } catch (const Exception& e) {
    message = e.Message();
    error = std::current_exception();
  } catch (const std::bad_alloc&) {
    message = "There is not enough memory to install";
  } catch (const std::exception& e) {
    message = e.what();
  }
  // Whatever the error, the machine is put back before it is reported.
  std::vector<std::string> failed = undo ? undo->Rollback() : std::vector<std::string>();
  std::string left;
  for (const std::string& item : failed) left.append("\r\n    ").append(item);
  sink.Step("undo", failed.empty() ? "ok" : "failed", failed.empty() ? "nothing was changed" : left);
  if (!failed.empty())
    throw EUndoIncomplete(Format("%s\r\n\r\nThese changes could not be undone:%s", message.c_str(), left.c_str()));
  if (error) std::rethrow_exception(error);
  throw EInOutError(message);
}

std::string FileInUseText(const std::string& path) {
  return Format("The file \"%s\" is in use, so it cannot be replaced. KIV Quindex may be running", path.c_str());
}
