#include "app/install_sequence.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "platform/win/folders.h"
#include "platform/win/handles.h"
#include "platform/win/libraries.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "registration/install.h"
#include "registration/undo_log.h"

namespace {

constexpr int kMaxTempNames = 1000;
constexpr uint64_t kBytesPerMB = 1024 * 1024;

void Continue(InstallSink& sink) {
  if (!sink.KeepGoing()) throw EAbort("The installation was stopped");
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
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

// Another process holds the file open (the product itself, running).
bool InUse(const std::string& path) {
  unique_hfile file(CreateFileW(text::ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file) return false;
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Waits, asking the user, until no file that the install replaces is in use.
void WaitUntilFree(const std::vector<std::string>& paths, InstallSink& sink) {
  for (const std::string& path : paths) {
    while (InUse(path)) {
      if (!sink.RetryFileInUse(path)) throw EAbort("The installation was stopped");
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
  throw EInOutError(Format("There is not enough free space for %s: it needs %s MB, %s MB are free", destination.c_str(),
                           Megabytes(needed, true).c_str(), Megabytes(free, false).c_str()));
}

uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(text::ToWide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Names a killed run left in the folder: they are ours and go first.
void RemoveLeftovers(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(text::ToWide(Join(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = text::ToUtf8(found.cFileName);
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && TUndoLog::IsLeftoverName(name))
      files::Delete(Join(folder, name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Opens an installed file so that no one can change, replace or delete it
// while it is held (readers and the loader still can), and checks that it
// holds the carried bytes.
std::unique_ptr<TFileStream> HoldChecked(const std::string& path, uint32_t expected_crc) {
  HANDLE handle = CreateFileW(text::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw EInOutError(Format("Cannot open file \"%s\". %s", path.c_str(), files::LastErrorText().c_str()));
  auto file = std::make_unique<TFileStream>(path, reinterpret_cast<intptr_t>(handle));
  TCrcStream sum;
  sum.CopyFrom(*file, file->Size());
  if (sum.Crc() != expected_crc) throw EInOutError(Format("\"%s\" was changed after it was copied", path.c_str()));
  return file;
}

// Copies a payload library (its working file, checked against the carried
// checksum first) into the destination under a new temporary name, then
// renames it into place, replacing whatever was there, a link included.
void InstallLibrary(TFileSource& source, const std::string& destination, const char* name, TUndoLog& undo) {
  std::string to = Join(destination, name);
  std::unique_ptr<TFileStream> temp =
      files::ReserveHeldFile([&](int n) { return TUndoLog::NewFileName(destination, n); }, kMaxTempNames);
  std::string temp_path = temp->Path();
  undo.CreatedFile(temp_path);
  try {
    source.WriteTo(*temp);
  } catch (const Exception& e) {
    throw EInOutError(Format("Cannot copy %s to %s. %s", name, to.c_str(), e.Message().c_str()));
  }
  temp.reset();
  if (!files::Replace(temp_path, to))
    throw EInOutError(Format("Cannot copy %s to %s. %s", name, to.c_str(), files::LastErrorText().c_str()));
  undo.CreatedFile(to);
}

// Extracts the archive, moving the bar from 60 towards 70 as its bytes are
// written and letting the windows paint and the user stop meanwhile.
void Extract(TZipMaster& zip, InstallSink& sink) {
  int shown = 60;
  zip.OnProgress = [&sink, &shown](uint64_t done, uint64_t total, const std::string&) {
    int position = 60 + int(total == 0 ? 0 : std::min<uint64_t>(9, done * 10 / total));
    if (position > shown) sink.Progress(shown = position);
    return sink.KeepGoing();
  };
  auto unfollow = scope_exit([&zip] { zip.OnProgress = nullptr; });
  try {
    zip.Extract();
  } catch (const EZipCancelled&) {
    throw EAbort("The installation was stopped");
  }
}

void Install(const std::string& destination, const InstallOptions& options, InstallPayload& payload,
             InstallSink& sink, TUndoLog& undo) {
  // Nothing changes until the archive, the files it replaces and the space
  // it needs have been checked.
  for (TFileSource* source : {&payload.zipdll, &payload.unzdll, &payload.archive}) source->Verify();
  // The archive is read through the held working file only, never by its name.
  if (const TFileStream* held = payload.archive.HeldFile())
    payload.zip.SetZipFile(payload.archive.FileName(), *held);
  else
    payload.zip.SetZipFilename(payload.archive.FileName());
  payload.zip.CheckEntries();
  std::vector<std::string> targets;
  uint64_t needed = FileSize(payload.zipdll.FileName()) + FileSize(payload.unzdll.FileName());
  for (const TZipDirEntry& entry : payload.zip.ZipContents()) needed += entry.UncompressedSize;
  for (const std::string& name : TargetNames(payload.zip)) targets.push_back(Join(destination, name));
  if (files::FolderExists(destination)) RemoveLeftovers(destination);
  WaitUntilFree(targets, sink);
  CheckFreeSpace(destination, needed);
  sink.Step("check", "ok", Format("%d files, %s MB", int(targets.size()), Megabytes(needed, true).c_str()));
  Continue(sink);

  for (const std::string& folder : ForceDirectories(destination)) undo.CreatedFolder(folder);
  // A folder that cannot be made is not an error here: what needs it fails.
  sink.Step("folder", files::FolderExists(destination) ? "ok" : "failed", destination);
  // The extraction makes the destination the current folder, which would keep
  // it from going.
  undo.OnRollback([] { SetCurrentDirectoryW(text::ToWide(SystemFolder()).c_str()); });
  sink.Progress(10);
  for (const std::string& target : targets) undo.MoveAside(target);

  Continue(sink);
  InstallLibrary(payload.zipdll, destination, kiv::kZipLibraryName, undo);
  sink.Step(kiv::kZipLibraryName, "ok", Join(destination, kiv::kZipLibraryName));
  sink.Progress(20);
  Continue(sink);
  InstallLibrary(payload.unzdll, destination, kiv::kUnzipLibraryName, undo);
  // The extraction loads this copy: it is checked and held until the end.
  std::unique_ptr<TFileStream> unzip_library = HoldChecked(Join(destination, kiv::kUnzipLibraryName), payload.unzdll.FileCrc());
  sink.Step(kiv::kUnzipLibraryName, "ok", Join(destination, kiv::kUnzipLibraryName));
  for (int position : {30, 40, 50, 60}) sink.Progress(position);

  Continue(sink);
  // Whatever the extraction wrote goes again: every file it may have made
  // was moved aside above, so what is there now is its own. (The library
  // leaves no temporary file of its own behind when it fails.)
  undo.OnRollback([targets] {
    for (size_t i = 2; i < targets.size(); ++i) files::Delete(targets[i]);
  });
  payload.zip.SetDLLDirectory(destination);
  payload.zip.SetExtrBaseDir(destination);
  Extract(payload.zip, sink);
  sink.Step("extract", "ok", Format("%d files", payload.zip.SuccessCnt()));
  sink.Progress(70);

  Continue(sink);
  uint32_t size_kb = uint32_t(std::min<uint64_t>((needed + 1023) / 1024, UINT32_MAX));
  RegisterProduct(destination, options.associate, options.start_menu, options.desktop, &undo, size_kb);
  sink.Step("register", "ok",
            Format("association %d, Start Menu %d, Desktop %d", options.associate, options.start_menu, options.desktop));
  sink.Progress(100);
}

}  // namespace

std::string InstallDestination(const std::string& typed) {
  if (typed.find_first_not_of(' ') == std::string::npos) throw EInOutError("Unable to create directory");
  std::string full = files::FullPath(typed);
  if (full.empty()) throw EInOutError("Unable to create directory");
  bool root = full.size() == 3 && full[1] == ':';
  if (!root && full.size() > 1 && full.back() == '\\') full.pop_back();
  return full;
}

void RunInstallSequence(const std::string& destination, const InstallOptions& options, InstallPayload& payload,
                        InstallSink& sink) {
  TUndoLog undo;
  try {
    Install(destination, options, payload, sink, undo);
  } catch (const Exception& e) {
    std::vector<std::string> failed = undo.Rollback();
    std::string left;
    for (const std::string& item : failed) left += "\r\n    " + item;
    sink.Step("undo", failed.empty() ? "ok" : "failed", failed.empty() ? "nothing was changed" : left);
    if (failed.empty()) throw;
    throw EInOutError(e.Message() + "\r\n\r\nThese changes could not be undone:" + left);
  }
  undo.Commit();
}

std::string FileInUseText(const std::string& path) {
  return "The file \"" + path + "\" is in use, so it cannot be replaced. KIV Quindex may be running";
}
