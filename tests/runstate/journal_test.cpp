// The undo log and its journal against the real files and registry of the
// test prefix: what a run changed comes back on rollback, goes on commit, and
// is put back from the journal alone after a kill.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/text.h"
#include "runstate/undo_log.h"
#include "tests/registration/machine_state.h"

// ---- the undo log ----

namespace {

std::string FolderWithFiles(const std::string& folder, int count) {
  CreateDirectoryW(text::ToWide(folder).c_str(), nullptr);
  for (int i = 0; i < count; ++i) {
    unique_hfile file(CreateFileW(text::ToWide(folder + "\\f" + std::to_string(i)).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr));
    DWORD written;
    std::string bytes = std::to_string(i);
    WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
  }
  return folder;
}

// The names of the files in folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& file : ReadMachineState(folder).files) names.push_back(file.first);
  return names;
}

}  // namespace

TEST(UndoLog, FilesMovedAsideComeBackOnRollbackAndGoOnCommitHoweverManyShareAFolder) {
  // More files than one file may try names for: each goes on from the last.
  const int kFiles = 1200;
  const std::string folder = "C:\\kq_undo_test";
  RemoveTree(folder);
  std::vector<std::string> before = Names(FolderWithFiles(folder, kFiles));
  {
    TUndoLog undo;
    for (int i = 0; i < kFiles; ++i) undo.MoveAside(folder + "\\f" + std::to_string(i));
    EXPECT_EQ(Names(folder).size(), size_t(kFiles));
    for (const std::string& name : Names(folder)) ASSERT_TRUE(TUndoLog::IsLeftoverName(name)) << name;
    EXPECT_EQ(undo.Rollback(), std::vector<std::string>{});
  }
  EXPECT_EQ(Names(folder), before);
  unique_hfile file(CreateFileW(L"C:\\kq_undo_test\\f1100", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  char bytes[8] = {};
  DWORD got = 0;
  ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr);
  EXPECT_EQ(std::string(bytes, got), "1100") << "each file came back under its own name";
  file.reset();

  TUndoLog undo;
  for (int i = 0; i < kFiles; ++i) undo.MoveAside(folder + "\\f" + std::to_string(i));
  undo.Commit();
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
  RemoveTree(folder);
}

// ---- the journal: a run killed at any record is undone by the next ----

namespace {

const char kJournalFolder[] = "C:\\kq_journal_test";
const char kJournalKey[] = "Software\\KQ Journal Test";

std::string InJournalFolder(const std::string& name) { return std::string(kJournalFolder) + "\\" + name; }
std::string JournalFile() { return InJournalFolder("state\\journal.txt"); }
std::string Product() { return InJournalFolder("product"); }
// The folder an upgrade moves the product into: the journal's installation
// folder, Product() its earlier one.
std::string Moved() { return InJournalFolder("moved"); }

// What the test's journals may touch: the product folder (its "link.lnk" a
// shortcut there) and the test key.
journal::Places TestPlaces() {
  journal::Places places;
  places.keys = {{"HKEY_CURRENT_USER", kJournalKey}};
  places.shortcut_folders = {Product()};
  places.shortcut_name = "link.lnk";
  return places;
}

// A killed run's journal replayed as the next machine-wide run would (under
// Wine its user is a writer of machine-wide state, runstate/trust.h).
Recovery Recover() {
  return RecoverJournal(JournalFile(), trust::Writers::For(kiv::InstallScope::Machine), TestPlaces);
}

void Write(const std::string& path, const std::string& bytes) {
  unique_hfile file(CreateFileW(text::ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD wrote = 0;
  WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
}

// The files of the test folder and the test key's values, as they are now.
struct JournalState {
  MachineState files, moved;
  std::optional<RawValue> kept, added;
  bool new_key = false;
  bool operator==(const JournalState& o) const {
    return files == o.files && moved == o.moved && kept == o.kept && added == o.added && new_key == o.new_key;
  }
};
JournalState ReadJournalState() {
  JournalState s;
  s.files = ReadMachineState(Product());
  s.moved = ReadMachineState(Moved());
  s.kept = ReadRaw(HKEY_CURRENT_USER, kJournalKey, "kept");
  s.added = ReadRaw(HKEY_CURRENT_USER, kJournalKey, "added");
  s.new_key = KeyExists(HKEY_CURRENT_USER, std::string(kJournalKey) + "\\new\\deeper");
  return s;
}
std::ostream& operator<<(std::ostream& os, const JournalState& s) {
  return os << s.files << " moved: " << s.moved << " kept " << (s.kept ? s.kept->data : "-") << " added " << (s.added ? s.added->data : "-")
            << " new key " << s.new_key;
}

// An earlier installation: two files, a read-only one among them, a
// shortcut-like small file and one value of the test key.
void EarlierState() {
  RemoveTree(kJournalFolder);
  DeleteKeyTree(HKEY_CURRENT_USER, kJournalKey);
  CreateDirectoryA(kJournalFolder, nullptr);
  CreateDirectoryA(InJournalFolder("state").c_str(), nullptr);
  CreateDirectoryA(InJournalFolder("product").c_str(), nullptr);
  Write(InJournalFolder("product\\a.dat"), "earlier a");
  Write(InJournalFolder("product\\b.dat"), "earlier b");
  SetFileAttributesA(InJournalFolder("product\\b.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  Write(InJournalFolder("product\\link.lnk"), "earlier shortcut");
  SetRaw(HKEY_CURRENT_USER, kJournalKey, "kept", REG_SZ, std::string("earlier\0", 8));
}

// The changes of an upgrade, each recorded before it is made; stops after
// `records` of them, and when `made` is false before the change of the last
// one (a kill between the journal's flush and the change).
void Upgrade(TUndoLog& undo, int records, bool made) {
  const std::string product = InJournalFolder("product");
  std::vector<std::function<void()>> steps = {
      [&] { undo.CreatingFolders({Moved()}); },
      [&] { CreateDirectoryA(Moved().c_str(), nullptr); },
      [&] { undo.SweepOnRollback(Moved()); },
      [&] { Write(Moved() + "\\~kqnew0.tmp", "half written"); },
      [&] { undo.MoveAside({product + "\\a.dat", product + "\\b.dat", product + "\\c.dat"}); },
      [&] {
        for (const char* name : {"a.dat", "b.dat", "c.dat"}) Write(product + "\\" + name, std::string("new ") + name);
      },
      [&] { undo.KeepRegistryValue(HKEY_CURRENT_USER, kJournalKey, "kept"); },
      [&] { SetRaw(HKEY_CURRENT_USER, kJournalKey, "kept", REG_SZ, std::string("new\0", 4)); },
      [&] { undo.KeepRegistryValue(HKEY_CURRENT_USER, kJournalKey, "added"); },
      [&] { SetRaw(HKEY_CURRENT_USER, kJournalKey, "added", REG_DWORD, std::string("\1\0\0\0", 4)); },
      [&] { undo.KeepRegistryValue(HKEY_CURRENT_USER, std::string(kJournalKey) + "\\new\\deeper", "x"); },
      [&] { SetRaw(HKEY_CURRENT_USER, std::string(kJournalKey) + "\\new\\deeper", "x", REG_SZ, std::string("x\0", 2)); },
      [&] { undo.KeepFileBytes(product + "\\link.lnk"); },
      [&] { Write(product + "\\link.lnk", "new shortcut"); },
  };
  int count = 0;
  for (size_t i = 0; i < steps.size(); i += 2) {
    if (count++ == records) return;
    steps[i]();
    if (count == records && !made) return;
    steps[i + 1]();
  }
}

constexpr int kUpgradeRecords = 7;

}  // namespace

TEST(ProductPlaces, AMachineWideRunsShortcutsAreInTheCommonFoldersAndTheUsersWhereTheyUsedToBe) {
  auto named = [](HKEY root, const char* name) {
    return kiv::CanonicalPath(ReadText(root, kShellFolders, name).value_or(""));
  };
  const std::string user_programs = named(HKEY_CURRENT_USER, "Programs"), user_desktop = named(HKEY_CURRENT_USER, "Desktop");
  const std::string common_programs = named(HKEY_LOCAL_MACHINE, "Common Programs"),
                    common_desktop = named(HKEY_LOCAL_MACHINE, "Common Desktop");
  ASSERT_FALSE(common_programs.empty());
  journal::Places machine = ProductPlaces(kiv::InstallScope::Machine);
  EXPECT_EQ(machine.shortcut_folders,
            (std::vector<std::string>{user_programs, user_desktop, common_programs, common_desktop}));
  EXPECT_EQ(machine.shortcut_name, "KIV Quindex.lnk");
  journal::Places user = ProductPlaces(kiv::InstallScope::User);
  EXPECT_EQ(user.shortcut_folders, (std::vector<std::string>{user_programs, user_desktop}));
  EXPECT_EQ(user.shortcut_name, "KIV Quindex (current user).lnk");

  // A killed machine-wide upgrade's moves of both kinds lie inside.
  const std::vector<journal::Record> upgrade = {
      {"installation", {"C:\\Program Files\\KIV Quindex"}},
      {"replace", {user_programs + "\\KIV Quindex.lnk", user_programs + "\\~kqold0.tmp"}},
      {"bytes", {common_desktop + "\\KIV Quindex.lnk", "00"}},
  };
  EXPECT_EQ(journal::FirstOutside(upgrade, machine), "");
  EXPECT_NE(journal::FirstOutside(upgrade, user), "") << "not a per-user run's";
}

TEST(Journal, ARunKilledAtAnyRecordIsUndoneFromTheJournalAlone) {
  EarlierState();
  const JournalState before = ReadJournalState();
  for (int records = 0; records <= kUpgradeRecords; ++records) {
    for (bool made : {false, true}) {
      SCOPED_TRACE(testing::Message() << "killed after " << records << " records, " << (made ? "after" : "before")
                                      << " the last change");
      EarlierState();
      auto* undo = new TUndoLog(JournalFile(), Moved(), Product());
      Upgrade(*undo, records, made);
      undo->Abandon();  // the process is gone: nothing of it runs any more
      delete undo;
      Recovery recovery = Recover();
      EXPECT_TRUE(recovery.found);
      EXPECT_FALSE(recovery.committed);
      EXPECT_EQ(recovery.failed, std::vector<std::string>{});
      EXPECT_EQ(ReadJournalState(), before);
      EXPECT_FALSE(FileExists(JournalFile())) << "the journal goes once it is undone";
      EXPECT_FALSE(Recover().found);
    }
  }
  RemoveTree(kJournalFolder);
  DeleteKeyTree(HKEY_CURRENT_USER, kJournalKey);
}

TEST(Journal, ABatchOfValuesKilledPartWayIsUndoneFromTheJournalAlone) {
  // Three values kept in one batch (one changed, one added, one in keys to
  // be made), the run killed after each number of their writes.
  const std::string deeper = std::string(kJournalKey) + "\\new\\deeper";
  const std::vector<std::function<void()>> writes = {
      [] { SetRaw(HKEY_CURRENT_USER, kJournalKey, "kept", REG_SZ, std::string("new\0", 4)); },
      [] { SetRaw(HKEY_CURRENT_USER, kJournalKey, "added", REG_DWORD, std::string("\1\0\0\0", 4)); },
      [&] { SetRaw(HKEY_CURRENT_USER, deeper, "x", REG_SZ, std::string("x\0", 2)); },
  };
  for (size_t written = 0; written <= writes.size(); ++written) {
    SCOPED_TRACE(testing::Message() << "killed after " << written << " writes");
    EarlierState();
    const JournalState before = ReadJournalState();
    auto* undo = new TUndoLog(JournalFile(), Moved(), Product());
    undo->KeepRegistryValues({{HKEY_CURRENT_USER, kJournalKey, "kept"},
                              {HKEY_CURRENT_USER, kJournalKey, "added"},
                              {HKEY_CURRENT_USER, deeper, "x"},
                              {HKEY_CURRENT_USER, deeper, "y"}});
    for (size_t i = 0; i < written; ++i) writes[i]();
    undo->Abandon();
    delete undo;
    Recovery recovery = Recover();
    EXPECT_TRUE(recovery.found);
    EXPECT_EQ(recovery.failed, std::vector<std::string>{});
    EXPECT_EQ(ReadJournalState(), before);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kJournalKey) + "\\new"));
  }
  RemoveTree(kJournalFolder);
  DeleteKeyTree(HKEY_CURRENT_USER, kJournalKey);
}

TEST(Journal, RollbackInMemoryRunsTheSameUndoAndCommitDeletesReadOnlyAndHeldFilesLater) {
  EarlierState();
  const JournalState before = ReadJournalState();
  {
    TUndoLog undo(JournalFile(), Moved(), Product());
    Upgrade(undo, kUpgradeRecords, true);
    EXPECT_EQ(undo.Rollback(), std::vector<std::string>{});
  }
  EXPECT_EQ(ReadJournalState(), before);
  EXPECT_FALSE(FileExists(JournalFile()));

  // A committed upgrade: the earlier files go, the read-only one too; one that
  // another process holds stays until the next start finishes the commit.
  {
    TUndoLog undo(JournalFile(), Moved(), Product());
    Upgrade(undo, kUpgradeRecords, true);
    std::vector<std::string> asides;
    for (const auto& file : ReadMachineState(InJournalFolder("product")).files)
      if (file.first.rfind("~kqold", 0) == 0) asides.push_back(InJournalFolder("product\\" + file.first));
    ASSERT_EQ(asides.size(), 2u);
    unique_hfile holder(CreateFileW(text::ToWide(asides[0]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    undo.Commit();
    EXPECT_TRUE(FileExists(asides[0])) << "held by another process";
    EXPECT_FALSE(FileExists(asides[1])) << "read-only, deleted all the same";
    EXPECT_TRUE(FileExists(JournalFile())) << "kept for the next start";
    holder.reset();
    Recovery recovery = Recover();
    EXPECT_TRUE(recovery.committed);
    EXPECT_FALSE(FileExists(asides[0]));
    EXPECT_FALSE(FileExists(JournalFile()));
  }
  JournalState after = ReadJournalState();
  EXPECT_EQ(FileBytes(InJournalFolder("product\\a.dat")), "new a.dat");
  EXPECT_EQ(after.kept->data, std::string("new\0", 4));
  for (const auto& file : after.files.files) EXPECT_NE(file.first.rfind("~kqold", 0), 0u) << file.first;
  RemoveTree(kJournalFolder);
  DeleteKeyTree(HKEY_CURRENT_USER, kJournalKey);
}
