// The undo log, its journal and the recovery of a killed run's journal
// (undo_log.h).
#include "runstate/undo_log.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/streams.h"
#include "platform/win/handles.h"
#include "platform/win/own_entry.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "product/win/system_folders.h"

namespace {

constexpr int kMaxAsideNames = 1000;
// Names kiv::IsSetupTemporaryName knows.
const char kAsidePrefix[] = "~kqold";
const char kTempSuffix[] = ".tmp";
// A journal longer than this is not one setup wrote (an install of 20,000
// files writes some 2 MB).
constexpr DWORD kMaxJournalBytes = 64 * 1024 * 1024;
const char kRefusedTag[] = "refused";
const char kFailedTag[] = "failed";
const char kMemoryKind[] = "";  // an in-memory step, never written

using Record = TUndoLog::Record;

const char* RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  return "";
}

HKEY RootOf(const std::string& name) {
  if (name == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  if (name == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  if (name == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
  throw EInOutError("unknown registry root " + name);
}

// The failures of an undo, each raised from one place: about what (a path,
// a key), for reason; and about a path that now leads elsewhere.
[[noreturn]] void RaiseAbout(const std::string& what, const std::string& reason) {
  throw EInOutError(Format("%s: %s", what.c_str(), reason.c_str()));
}

[[noreturn]] void RaiseLeadsElsewhere(const std::string& path) {
  throw EInOutError(Format("%s leads elsewhere now, so it was left alone", path.c_str()));
}

void Check(LONG status, const std::string& what) {
  if (status != ERROR_SUCCESS) RaiseAbout(what, files::SystemErrorText(DWORD(status)));
}

std::vector<uint8_t> Unhex(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 2);
  if (!hex::Decode(text, out.data())) throw EInOutError("damaged journal");
  return out;
}

// What a record is about, for the report when undoing it fails.
std::string Subject(const Record& r) {
  if (r.kind == "reg-key") return Format("%s\\%s", r.fields[0].c_str(), r.fields[1].c_str());
  if (r.kind == "reg-value" || r.kind == "reg-none")
    return r.fields[2].empty() ? Format("%s\\%s (default value)", r.fields[0].c_str(), r.fields[1].c_str())
                               : Format("%s\\%s\\%s", r.fields[0].c_str(), r.fields[1].c_str(), r.fields[2].c_str());
  return r.fields.empty() ? std::string() : r.fields[0];
}

// Deletes a file of ours that is done with, read-only or not, through a
// handle that reached it (files::LinkJudge). False when it is still there
// (another process holds it). A folder of that name, or a link, is not a
// file of ours: it is left alone.
bool DeleteDone(const std::string& path, files::LinkJudge& links) { return links.Delete(path) != files::Reach::Failed; }

// Removes a folder that is empty; one that holds anything, is a link or is
// not there stays.
void RemoveEmptyFolder(const std::string& path, files::LinkJudge& links) {
  {
    files::OwnEntry entry = files::OpenOwnEntry(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, links);
    if (entry.reach != files::Reach::Done || !entry.folder) return;  // never made, gone already, or not ours
  }
  if (!RemoveDirectoryW(text::ToWide(path).c_str())) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIR_NOT_EMPTY)
      RaiseAbout(path, files::SystemErrorText(error));
  }
}

// Puts a small file's bytes back in place, writing through a handle on the
// file itself, or making it anew when it is not there.
void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes, files::LinkJudge& links) {
  files::OwnEntry entry = files::OpenOwnEntry(path, GENERIC_WRITE, 0, links);
  if (entry.reach == files::Reach::Missing) {
    entry.handle.reset(CreateFileW(text::ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!entry.handle) RaiseAbout(path, files::LastErrorText());
  } else if (entry.reach == files::Reach::Elsewhere || entry.folder) {
    RaiseLeadsElsewhere(path);
  } else if (entry.reach == files::Reach::Failed) {
    RaiseAbout(path, files::SystemErrorText(entry.error));
  }
  DWORD wrote = 0;
  if (!SetEndOfFile(entry.handle.get()) ||
      (!bytes.empty() && (!WriteFile(entry.handle.get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr) ||
                          wrote != bytes.size())))
    RaiseAbout(path, files::LastErrorText());
}

// Deletes the install's new files and the zip library's temporary names in
// folder (what was moved aside is another record's to put back).
void Sweep(const std::string& folder, files::LinkJudge& links) {
  for (const std::string& path : TUndoLog::LeftoversIn(folder)) {
    if (files::BaseName(path).compare(0, sizeof kAsidePrefix - 1, kAsidePrefix) == 0) continue;
    if (!DeleteDone(path, links)) RaiseAbout(path, files::LastErrorText());
  }
}

// What one undo pass learns of the folders it undoes in, each folder read
// and judged once, when it first needs it: an install of thousands of files
// undoes thousands of records in one folder, most of whose names a killed
// run never reached.
class Folders {
 public:
  const files::FolderListing& ListingOf(const std::string& path) {
    std::string folder = files::FolderOf(path);
    auto [at, added] = listings_.try_emplace(files::FoldName(folder));
    if (added) at->second = files::FolderListing(folder);
    return at->second;
  }
  files::LinkJudge links;

 private:
  std::map<std::string, files::FolderListing> listings_;
};

// The one undo of every record kind, for Rollback and RecoverJournal alike.
// Every path has one record, so a name that a folder did not hold when it was
// read is not there to undo.
void Undo(const Record& r, Folders& folders) {
  const std::vector<std::string>& f = r.fields;
  if (r.kind == "replace") {
    const std::string& path = f[0];
    const std::string& aside = f[1];
    if (aside.empty()) {
      if (folders.ListingOf(path).Taken(path) && !DeleteDone(path, folders.links))
        RaiseAbout(path, files::LastErrorText());
    } else if (folders.ListingOf(aside).Exists(aside)) {
      // An aside that is not there was never moved: the file is where it was.
      files::Reach reach = folders.links.Rename(aside, path);
      if (reach == files::Reach::Elsewhere) RaiseLeadsElsewhere(aside);
      if (reach == files::Reach::Failed) RaiseAbout(path, files::LastErrorText());
    }
  } else if (r.kind == "folder") {
    RemoveEmptyFolder(f[0], folders.links);
  } else if (r.kind == "sweep") {
    Sweep(f[0], folders.links);
  } else if (r.kind == "reg-key") {
    Check(registry::DeleteKeyIfEmpty(RootOf(f[0]), f[1]), Subject(r));
  } else if (r.kind == "reg-value") {
    // A value that is as it was needs nothing: it may never have been
    // written (values are kept in batches, before the first of them is
    // written), and its key may not be writable.
    std::vector<uint8_t> data = Unhex(f[4]);
    registry::RawValue value{DWORD(std::stoul(f[3])), std::vector<BYTE>(data.begin(), data.end())};
    std::optional<registry::RawValue> now = registry::ReadRaw(RootOf(f[0]), f[1], f[2]);
    if (!now || now->type != value.type || now->data != value.data)
      Check(registry::WriteRaw(RootOf(f[0]), f[1], f[2], value), Subject(r));
  } else if (r.kind == "reg-none") {
    Check(registry::DeleteValue(RootOf(f[0]), f[1], f[2]), Subject(r));  // a missing one is as it was
  } else if (r.kind == "bytes") {
    PutBytes(f[0], Unhex(f[1]), folders.links);
  }
  // "installation", "earlier", "remove-folder" and "committed" have nothing
  // to undo.
}

// The commit of the records: moved-aside files deleted, then folders removed
// when empty. Returns the files that stay because another process holds
// them.
std::vector<std::string> FinishCommit(const std::vector<Record>& records) {
  std::vector<std::string> asides, held;
  for (const Record& r : records)
    if (r.kind == "replace" && !r.fields[1].empty()) asides.push_back(r.fields[1]);
  // Links among them are left alone; each folder is judged once.
  files::LinkJudge links;
  for (const std::string& aside : asides)
    if (!DeleteDone(aside, links)) held.push_back(aside);
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (r->kind != "remove-folder") continue;
    try {
      RemoveEmptyFolder(r->fields[0], links);
    } catch (const std::exception&) {
    }
  }
  return held;
}

std::vector<std::string> UndoAll(const std::vector<Record>& records,
                                 const std::vector<std::function<void()>>& memory) noexcept {
  std::vector<std::string> failed;
  Folders folders;
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    try {
      if (r->kind == kMemoryKind)
        memory[std::stoul(r->fields[0])]();
      else
        Undo(*r, folders);
    } catch (const std::exception& e) {
      failed.push_back(e.what());
    }
  }
  return failed;
}

// Closes the journal and deletes it, through its own handle.
void DeleteJournal(std::unique_ptr<TFileStream> journal) {
  files::DeleteByHandle(reinterpret_cast<HANDLE>(journal->Handle()));
}

}  // namespace

TUndoLog::TUndoLog() = default;

TUndoLog::TUndoLog(const std::string& journal_path, const std::string& installation, const std::string& earlier)
    : journal_path_(journal_path) {
  HANDLE h = CreateFileW(text::ToWide(journal_path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw EInOutError(Format("Cannot create the installation's journal \"%s\". %s", journal_path.c_str(),
                             files::LastErrorText().c_str()));
  journal_ = std::make_unique<TFileStream>(journal_path, reinterpret_cast<intptr_t>(h));
  std::string header = std::string(journal::kHeader) + "\r\n";
  journal_->WriteBuffer(header.data(), header.size());
  std::vector<Record> places = {{"installation", {installation}}};
  if (!earlier.empty()) places.push_back({"earlier", {earlier}});
  Append(places);
}

TUndoLog::~TUndoLog() {
  if (!records_.empty()) Rollback();
}

void TUndoLog::Append(const std::vector<Record>& batch) {
  if (journal_) {
    std::string text;
    for (const Record& record : batch)
      if (record.kind != kMemoryKind) text += journal::Line(record);
    if (!text.empty()) {
      journal_->WriteBuffer(text.data(), text.size());
      if (!FlushFileBuffers(reinterpret_cast<HANDLE>(journal_->Handle())))
        throw EInOutError(Format("Cannot write the installation's journal \"%s\". %s", journal_path_.c_str(),
                                 files::LastErrorText().c_str()));
    }
  }
  records_.insert(records_.end(), batch.begin(), batch.end());
}

void TUndoLog::KeepRegistryValues(const std::vector<RegistryName>& values) {
  std::vector<Record> batch;
  std::map<std::string, bool> known;  // whether a key exists (by root and path), looked up once
  std::set<std::string> made;         // the missing keys recorded in this batch
  auto exists = [&known](HKEY root, const std::string& key) {
    auto [at, added] = known.try_emplace(Format("%s\\%s", RootName(root), key.c_str()));
    if (added) at->second = registry::KeyExists(root, key);
    return at->second;
  };
  for (const RegistryName& value : values) {
    // Each missing key on the path, outermost first, is made by the writes
    // and goes again on rollback once the value below it has gone; the
    // outermost existing ones are the system's.
    const std::string& key = value.key;
    bool missing = false;
    for (size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
      std::string prefix = key.substr(0, end);
      missing = missing || !exists(value.root, prefix);
      if (missing && made.insert(Format("%s\\%s", RootName(value.root), prefix.c_str())).second)
        batch.push_back({"reg-key", {RootName(value.root), prefix}});
      if (end == std::string::npos) break;
    }
    Record kept{"reg-none", {RootName(value.root), key, value.name}};
    if (!missing) {
      if (std::optional<registry::RawValue> old = registry::ReadRaw(value.root, key, value.name))
        kept = {"reg-value", {RootName(value.root), key, value.name, std::to_string(old->type),
                              hex::Of(old->data.data(), old->data.size())}};
    }
    batch.push_back(std::move(kept));
  }
  if (!batch.empty()) Append(batch);
}

void TUndoLog::MoveAside(const std::vector<std::string>& paths, const files::FolderListing& listing) {
  // Names are chosen first, all of them free now (the run lock keeps other
  // runs of ours away), so that the whole batch is on disk before the first
  // move. The numbers go on from the last name taken.
  std::vector<Record> batch;
  for (const std::string& path : paths) {
    if (!listing.Exists(path)) {
      batch.push_back({"replace", {path, ""}});
      continue;
    }
    std::string folder = files::FolderOf(path), aside;
    for (int tries = 0; tries < kMaxAsideNames && aside.empty(); ++tries) {
      std::string candidate = Format("%s\\%s%u%s", folder.c_str(), kAsidePrefix, next_aside_++, kTempSuffix);
      if (!listing.Taken(candidate)) aside = candidate;
    }
    if (aside.empty()) throw EInOutError(Format("Cannot replace %s: no free temporary name in its folder", path.c_str()));
    batch.push_back({"replace", {path, aside}});
  }
  Append(batch);
  for (const Record& record : batch) {
    const std::string& path = record.fields[0];
    const std::string& aside = record.fields[1];
    if (aside.empty()) continue;
    // No MOVEFILE_REPLACE_EXISTING: the name was free when it was chosen.
    // The install judged each path before (none is a link).
    if (!MoveFileExW(text::ToWide(path).c_str(), text::ToWide(aside).c_str(), 0)) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile: nothing to put back
      throw EInOutError(Format("Cannot replace %s: %s", path.c_str(), files::SystemErrorText(error).c_str()));
    }
  }
}

void TUndoLog::KeepFileBytes(const std::string& path) {
  if (!files::Exists(path)) {
    Append({{"replace", {path, ""}}});
    return;
  }
  TMemoryStream bytes;
  {
    TFileStream file(path, FileMode::OpenRead);
    bytes.CopyFrom(file, file.Size());
  }
  Append({{"bytes", {path, hex::Of(bytes.Bytes().data(), bytes.Bytes().size())}}});
}

void TUndoLog::CreatingFolders(const std::vector<std::string>& folders) {
  std::vector<Record> batch;
  for (const std::string& folder : folders) batch.push_back({"folder", {folder}});
  if (!batch.empty()) Append(batch);
}

void TUndoLog::RemoveFoldersOnCommit(const std::vector<std::string>& folders) {
  std::vector<Record> batch;
  for (const std::string& folder : folders) batch.push_back({"remove-folder", {folder}});
  if (!batch.empty()) Append(batch);
}

void TUndoLog::SweepOnRollback(const std::string& folder) { Append({{"sweep", {folder}}}); }

void TUndoLog::OnRollback(std::function<void()> undo) {
  memory_undo_.push_back(std::move(undo));
  records_.push_back({kMemoryKind, {std::to_string(memory_undo_.size() - 1)}});
}

void TUndoLog::OnCommit(std::function<void()> step) { after_commit_.push_back(std::move(step)); }

void TUndoLog::Commit() {
  std::vector<Record> records;
  records.swap(records_);
  memory_undo_.clear();
  std::vector<std::function<void()>> after;
  after.swap(after_commit_);
  if (journal_) {
    try {
      std::string line = journal::Line({"committed", {}});
      journal_->WriteBuffer(line.data(), line.size());
      FlushFileBuffers(reinterpret_cast<HANDLE>(journal_->Handle()));
    } catch (const std::exception&) {
    }
  }
  bool keep_journal = !FinishCommit(records).empty();
  if (journal_ && !keep_journal) DeleteJournal(std::move(journal_));
  journal_.reset();
  for (const auto& step : after) {
    try {
      step();
    } catch (...) {
    }
  }
}

std::vector<std::string> TUndoLog::Rollback() noexcept {
  after_commit_.clear();
  std::vector<Record> records;
  records.swap(records_);
  std::vector<std::function<void()>> memory;
  memory.swap(memory_undo_);
  std::vector<std::string> failed = UndoAll(records, memory);
  if (journal_ && failed.empty()) DeleteJournal(std::move(journal_));
  journal_.reset();
  return failed;
}

void TUndoLog::Abandon() {
  journal_.reset();
  records_.clear();
  memory_undo_.clear();
  after_commit_.clear();
}

bool TUndoLog::IsLeftoverName(const std::string& name) { return kiv::IsSetupTemporaryName(name); }

std::vector<std::string> TUndoLog::LeftoversIn(const std::string& folder) {
  std::vector<std::string> paths;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(text::ToWide(kiv::JoinPath(folder, "~kq*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return paths;
  do {
    std::string name = text::ToUtf8(found.cFileName);
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsLeftoverName(name)) paths.push_back(kiv::JoinPath(folder, name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return paths;
}

namespace {

// The journal's text, read through its handle; false when it is larger than
// any journal setup writes or cannot be read.
bool ReadJournal(HANDLE handle, std::string* text) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size) || size.QuadPart > kMaxJournalBytes) return false;
  text->assign(size_t(size.QuadPart), '\0');
  DWORD got = 0;
  return text->empty() || (ReadFile(handle, &(*text)[0], DWORD(text->size()), &got, nullptr) && got == text->size());
}

// Moves the journal held by handle aside in its folder, as
// "journal-<tag>-<n>.txt", through that handle; where it went, or "" when it
// could not be moved (a refused one is then deleted through the handle).
std::string KeepAside(HANDLE handle, const std::string& path, const char* tag) {
  constexpr int kKeptNames = 1000;
  const std::string folder = files::FolderOf(path);
  std::string kept = files::RenameToFreeName(
      handle, [&](int n) { return Format("%s\\journal-%s-%d.txt", folder.c_str(), tag, n); }, kKeptNames);
  if (kept.empty() && std::strcmp(tag, kRefusedTag) == 0) files::DeleteByHandle(handle);
  return kept;
}

}  // namespace

Recovery RecoverJournal(const std::string& path, const trust::Writers& writers,
                        FunctionRef<journal::Places()> places) {
  Recovery recovery;
  if (path.empty()) return recovery;
  files::LinkJudge links;
  files::OwnEntry entry = files::OpenOwnEntry(path, GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ, links);
  if (entry.reach == files::Reach::Missing) return recovery;
  recovery.found = true;
  auto refuse = [&](const std::string& why) {
    recovery.refused = Format("%s was not replayed: %s", path.c_str(), why.c_str());
    recovery.kept = KeepAside(entry.handle.get(), path, kRefusedTag);
    return recovery;
  };
  if (entry.reach == files::Reach::Failed) {
    recovery.refused = Format("%s cannot be opened: %s", path.c_str(), files::SystemErrorText(entry.error).c_str());
    recovery.blocked = true;
    return recovery;
  }
  if (entry.reach == files::Reach::Elsewhere && !entry.link_itself) {
    // Renaming it would move what it leads to: it stays, and no journal can
    // be made in its place.
    recovery.refused = Format("%s is a link to %s. Remove it, then run setup again", path.c_str(),
                              entry.target.empty() ? "a place that cannot be found" : entry.target.c_str());
    recovery.blocked = true;
    return recovery;
  }
  if (entry.reach == files::Reach::Elsewhere) return refuse("it is a link to " + entry.target);
  if (entry.folder) return refuse("it is a folder");
  std::string who;
  trust::Verdict verdict = trust::JudgeHandle(entry.handle.get(), writers, &who);
  if (verdict != trust::Verdict::Trusted) return refuse(trust::Explain(verdict, who));
  std::string content;
  if (!ReadJournal(entry.handle.get(), &content)) return refuse("it cannot be read as a journal");
  std::optional<std::vector<Record>> records = journal::Parse(content);
  if (!records) return refuse("it is not a journal of this setup");
  std::string outside = journal::FirstOutside(*records, places());
  if (!outside.empty()) return refuse("it reaches outside the places of KIV Quindex: " + outside);

  for (const Record& record : *records) recovery.committed = recovery.committed || record.kind == "committed";
  if (recovery.committed) {
    // Files another process still holds now are deleted when Windows
    // restarts: nothing of this run holds them, and no later run may.
    for (const std::string& held : FinishCommit(*records))
      if (MoveFileExW(text::ToWide(held).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        recovery.at_restart.push_back(held);
  } else {
    recovery.failed = UndoAll(*records, {});
  }
  if (recovery.failed.empty())
    files::DeleteByHandle(entry.handle.get());
  else
    recovery.kept = KeepAside(entry.handle.get(), path, kFailedTag);
  return recovery;
}

journal::Places ProductPlaces(kiv::InstallScope scope) {
  journal::Places places;
  const kiv::ScopeRoots roots = kiv::RootsOf(scope);
  // The shortcut folders as the install found them, first: the user's (where
  // machine-wide installations used to put theirs), then the common ones.
  const kiv::ShortcutFolders user = kiv::ShortcutFoldersOf(kiv::InstallScope::User);
  places.shortcut_folders = {user.programs, user.desktop};
  if (scope == kiv::InstallScope::Machine) {
    const kiv::ShortcutFolders common = kiv::ShortcutFoldersOf(kiv::InstallScope::Machine);
    for (const std::string& folder : {common.programs, common.desktop})
      if (!folder.empty()) places.shortcut_folders.push_back(folder);
  }
  places.shortcut_name = kiv::ShortcutName(scope);
  const std::string records = RootName(roots.records), classes = RootName(roots.classes_root);
  places.keys = {{records, kiv::kAppPathsKey},
                 {records, kiv::kUninstallKey},
                 {records, kiv::kProductKey},
                 {"HKEY_CURRENT_USER", kiv::kProductKey},
                 {classes, roots.ClassesKey(kiv::kFileExtension)},
                 {classes, roots.ClassesKey(kiv::kFileType)}};
  if (scope == kiv::InstallScope::User) {
    wchar_t local[MAX_PATH];
    places.within = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local))
                        ? kiv::JoinPath(kiv::WindowsCanonicalPath(text::ToUtf8(local)), kiv::kUserProgramsFolder)
                        : std::string();
  }
  places.system = kiv::GatherSystemFolders();
  places.canonical = kiv::WindowsCanonicalPath;
  return places;
}
