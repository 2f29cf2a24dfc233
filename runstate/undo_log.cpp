#include "runstate/undo_log.h"

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "platform/win/handles.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"

namespace {

constexpr int kMaxAsideNames = 1000;
// Names kiv::IsSetupTemporaryName knows.
const char kAsidePrefix[] = "~kqold";
const char kTempSuffix[] = ".tmp";
const char kJournalHeader[] = "KIV Quindex journal 1";
const char kMemoryKind[] = "";  // an in-memory step, never written

using Record = TUndoLog::Record;

std::string RootName(HKEY root) {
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

void Check(LONG status, const std::string& what) {
  if (status != ERROR_SUCCESS) throw EInOutError(what + ": " + files::SystemErrorText(DWORD(status)));
}

bool Move(const std::string& from, const std::string& to, DWORD flags) {
  return MoveFileExW(text::ToWide(from).c_str(), text::ToWide(to).c_str(), flags) != 0;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::vector<uint8_t> Unhex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw EInOutError("damaged journal");
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(digit(text[i]) << 4 | digit(text[i + 1])));
  return out;
}

std::string Line(const Record& record) {
  std::string line = record.kind;
  for (const std::string& field : record.fields) line += "\t" + field;
  return line + "\r\n";
}

// What a record is about, for the report when undoing it fails.
std::string Subject(const Record& r) {
  if (r.kind == "reg-key") return r.fields[0] + "\\" + r.fields[1];
  if (r.kind == "reg-value" || r.kind == "reg-none")
    return r.fields[0] + "\\" + r.fields[1] + (r.fields[2].empty() ? " (default value)" : "\\" + r.fields[2]);
  return r.fields.empty() ? std::string() : r.fields[0];
}

size_t FieldsOf(const std::string& kind) {
  if (kind == "replace") return 2;
  if (kind == "folder" || kind == "remove-folder" || kind == "sweep") return 1;
  if (kind == "reg-key" || kind == "bytes") return 2;
  if (kind == "reg-none") return 3;
  if (kind == "reg-value") return 5;
  if (kind == "committed") return 0;
  return size_t(-1);
}

// Deletes a file of ours that is done with, read-only or not, through a
// handle that reached it (files::LinkJudge). False when it is still there
// (another process holds it). A folder of that name, or a link, is not a
// file of ours: it is left alone.
bool DeleteDone(const std::string& path, files::LinkJudge& links) { return links.Delete(path) != files::Reach::Failed; }

void RemoveEmptyFolder(const std::string& path) {
  if (!files::FolderExists(path)) return;  // never made, or gone already
  if (!RemoveDirectoryW(text::ToWide(path).c_str())) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIR_NOT_EMPTY)
      throw EInOutError(path + ": " + files::SystemErrorText(error));
  }
}

// Deletes the install's new files and the zip library's temporary names in
// folder (what was moved aside is another record's to put back).
void Sweep(const std::string& folder) {
  files::LinkJudge links;
  for (const std::string& path : TUndoLog::LeftoversIn(folder)) {
    if (files::BaseName(path).compare(0, sizeof kAsidePrefix - 1, kAsidePrefix) == 0) continue;
    if (!DeleteDone(path, links)) throw EInOutError(path + ": " + files::LastErrorText());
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
        throw EInOutError(path + ": " + files::LastErrorText());
    } else if (folders.ListingOf(aside).Exists(aside)) {
      if (!Move(aside, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw EInOutError(path + ": " + files::LastErrorText());
    }
    // An aside that is not there was never moved: the file is where it was.
  } else if (r.kind == "folder") {
    RemoveEmptyFolder(f[0]);
  } else if (r.kind == "sweep") {
    Sweep(f[0]);
  } else if (r.kind == "reg-key") {
    Check(registry::DeleteKey(RootOf(f[0]), f[1]), Subject(r));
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
    std::vector<uint8_t> bytes = Unhex(f[1]);
    TFileStream file(f[0], FileMode::Create);
    file.WriteBuffer(bytes.data(), bytes.size());
  }
  // "remove-folder" and "committed" have nothing to undo.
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
      RemoveEmptyFolder(r->fields[0]);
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

void DeleteJournal(const std::string& path) {
  files::Delete(path);
  // Its folders go too when nothing else is in them.
  std::string setup_folder = files::FolderOf(path);
  RemoveDirectoryW(text::ToWide(setup_folder).c_str());
  RemoveDirectoryW(text::ToWide(files::FolderOf(setup_folder)).c_str());
}

}  // namespace

TUndoLog::TUndoLog() = default;

TUndoLog::TUndoLog(const std::string& journal_path) : journal_path_(journal_path) {
  std::string setup_folder = files::FolderOf(journal_path);
  CreateDirectoryW(text::ToWide(files::FolderOf(setup_folder)).c_str(), nullptr);
  CreateDirectoryW(text::ToWide(setup_folder).c_str(), nullptr);
  HANDLE h = CreateFileW(text::ToWide(journal_path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw EInOutError(Format("Cannot create the installation's journal \"%s\". %s", journal_path.c_str(),
                             files::LastErrorText().c_str()));
  journal_ = std::make_unique<TFileStream>(journal_path, reinterpret_cast<intptr_t>(h));
  std::string header = std::string(kJournalHeader) + "\r\n";
  journal_->WriteBuffer(header.data(), header.size());
  FlushFileBuffers(h);
}

TUndoLog::~TUndoLog() {
  if (!records_.empty()) Rollback();
}

void TUndoLog::Append(const std::vector<Record>& batch) {
  if (journal_) {
    std::string text;
    for (const Record& record : batch)
      if (record.kind != kMemoryKind) text += Line(record);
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
  auto exists = [&known](HKEY root, const std::string& key) {
    auto [at, added] = known.try_emplace(RootName(root) + "\\" + key);
    if (added) at->second = registry::KeyExists(root, key);
    return at->second;
  };
  for (const RegistryName& value : values) {
    // The topmost key of the path that is missing: deleting it takes every
    // key the writes will make (once for all the values below it).
    const std::string& key = value.key;
    Record kept{"reg-none", {RootName(value.root), key, value.name}};
    for (size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
      std::string prefix = key.substr(0, end);
      if (!exists(value.root, prefix)) {
        kept = {"reg-key", {RootName(value.root), prefix}};
        break;
      }
      if (end == std::string::npos) break;
    }
    if (kept.kind == "reg-key") {
      auto same = [&kept](const Record& r) { return r.kind == kept.kind && r.fields == kept.fields; };
      if (std::any_of(batch.begin(), batch.end(), same)) continue;
    } else if (std::optional<registry::RawValue> old = registry::ReadRaw(value.root, key, value.name)) {
      kept = {"reg-value", {RootName(value.root), key, value.name, std::to_string(old->type),
                            Hex(old->data.data(), old->data.size())}};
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
      std::string candidate = folder + "\\" + kAsidePrefix + std::to_string(next_aside_++) + kTempSuffix;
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
    if (!Move(path, aside, 0)) {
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
  Append({{"bytes", {path, Hex(bytes.Bytes().data(), bytes.Bytes().size())}}});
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

void TUndoLog::Commit() {
  std::vector<Record> records;
  records.swap(records_);
  memory_undo_.clear();
  bool keep_journal = false;
  if (journal_) {
    try {
      std::string line = Line({"committed", {}});
      journal_->WriteBuffer(line.data(), line.size());
      FlushFileBuffers(reinterpret_cast<HANDLE>(journal_->Handle()));
    } catch (const std::exception&) {
    }
  }
  keep_journal = !FinishCommit(records).empty();
  if (journal_) {
    journal_.reset();
    if (!keep_journal) DeleteJournal(journal_path_);
  }
}

std::vector<std::string> TUndoLog::Rollback() noexcept {
  std::vector<Record> records;
  records.swap(records_);
  std::vector<std::function<void()>> memory;
  memory.swap(memory_undo_);
  std::vector<std::string> failed = UndoAll(records, memory);
  if (journal_) {
    journal_.reset();
    if (failed.empty()) DeleteJournal(journal_path_);
  }
  return failed;
}

void TUndoLog::Abandon() {
  journal_.reset();
  records_.clear();
  memory_undo_.clear();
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

std::string JournalIn(int csidl) {
  wchar_t folder[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) return std::string();
  return text::ToUtf8(folder) + "\\KIV Quindex\\Setup\\journal.txt";
}

}  // namespace

std::string JournalPath() { return JournalIn(CSIDL_COMMON_APPDATA); }

std::string UserJournalPath() { return JournalIn(CSIDL_LOCAL_APPDATA); }

std::unique_ptr<TUndoLog> OpenJournal() {
  for (const std::string& path : {JournalPath(), UserJournalPath()}) {
    if (path.empty()) continue;
    try {
      return std::make_unique<TUndoLog>(path);
    } catch (const EInOutError&) {
    }
  }
  return std::make_unique<TUndoLog>();
}

Recovery RecoverJournal(const std::string& path) {
  Recovery recovery;
  if (path.empty() || !files::Exists(path)) return recovery;
  recovery.found = true;
  std::string content;
  {
    TFileStream file(path, FileMode::OpenRead);
    content.resize(size_t(file.Size()));
    if (!content.empty()) file.ReadBuffer(&content[0], content.size());
  }
  std::vector<Record> records;
  size_t start = 0;
  bool header = false;
  for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      header = true;
      if (line != kJournalHeader) break;
      continue;
    }
    Record record;
    size_t tab = line.find('\t');
    record.kind = line.substr(0, tab);
    while (tab != std::string::npos) {
      size_t next = line.find('\t', tab + 1);
      record.fields.push_back(line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1));
      tab = next;
    }
    if (record.kind == "committed") recovery.committed = true;
    if (record.fields.size() == FieldsOf(record.kind)) records.push_back(std::move(record));
  }
  if (recovery.committed) {
    // Files still held now are deleted when Windows restarts.
    for (const std::string& held : FinishCommit(records))
      MoveFileExW(text::ToWide(held).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  } else {
    recovery.failed = UndoAll(records, {});
  }
  if (recovery.failed.empty()) DeleteJournal(path);
  return recovery;
}
