// The Windows Installer package that fspack msi builds, from the default
// setup program and from one of version 2.1, installed by Wine's msiexec:
// install, major upgrade, the refused downgrade, INSTALLDIR, removal to
// nothing, the same files and values as setup.exe /S, never mixing with a
// setup.exe installation either way, and uninstall.exe handing over to
// Windows Installer. Exit codes are read here, by a Windows program: Wine's
// own status keeps only their low byte. Wine's msiexec resolves
// ProgramMenuFolder to the installing user's folder even with ALLUSERS=1,
// where Windows resolves it to the common one: either is accepted.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>

#include "product/install_record.h"
#include "tests/app/install_fixture.h"

using namespace guidriver;
using namespace install_test;
using namespace setup_test;

namespace {

// Scratch folder that Forget deletes with all its contents and creates again around each test, so
// logs and alternative install folders can go in it but nothing survives there from one test to
// the next.
const char kRoot[] = "C:\\kq_msi_test";
const char kPackageFolder[] = "C:\\Program Files\\KIV Quindex";
const char kUninstallList[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Windows Installer's general code for a failed installation. It needs the full 32-bit exit code:
// 1603 is 0x643, and its low byte alone would read as 67.
constexpr DWORD kInstallFailure = 1603;

struct Package {
  std::string msi;   // Windows path
  std::string code;  // its ProductCode
};

// fspack msi of a setup program into KQ_DIST/<folder>/kiv.msi, and the
// package's ProductCode as msiinfo reads it.
Package BuildPackage(const std::string& folder, const std::string& setup_unix) {
  std::string dist = std::getenv("KQ_DIST");
  std::string work = dist + "/" + folder;
  // The paths stand in single quotes, so they may hold spaces but no single quote. sed prints the
  // value of the ProductCode row alone, and tr strips the line end, because the code is later used
  // as an exact registry key name.
  std::string script = "set -e; mkdir -p '" + work + "'; cd '" + work + "'; '" +
                       std::string(std::getenv("KQ_HOST_TOOLS")) + "/fspack' msi '" + setup_unix +
                       "' --out kiv.msi >/dev/null; msiinfo export kiv.msi Property | "
                       "sed -n 's/^ProductCode\\t\\(.*\\)$/\\1/p' | tr -d '\\r\\n' > code.txt";
  // EXPECT and not ASSERT, since a fatal gtest assertion can't be used in a function that returns
  // a value. After a failure here the function still returns a Package, so callers check the code
  // themselves.
  EXPECT_EQ(RunUnix({"/bin/sh", "-c", script}, Millis(120000)), 0) << script;
  return {FromUnix(work + "/kiv.msi"), Bytes(FromUnix(work + "/code.txt"))};
}

// Built on the first call and kept for the whole run, so every test and every cleanup speaks of
// the same ProductCode.
const Package& Default() {
  static const Package package = BuildPackage("msi-default", std::string(std::getenv("KQ_DIST")) + "/setup.exe");
  return package;
}

// PackedSetup has to come first, as it produces the setup.exe that BuildPackage then reads. The
// lambda puts both steps inside the one-time initialisation of the static.
const Package& Newer() {
  static const Package package = [] {
    PackedSetup("msi-setup-2.1", "", "--version 2.1");
    return BuildPackage("msi-2.1", std::string(std::getenv("KQ_DIST")) + "/msi-setup-2.1/setup.exe");
  }();
  return package;
}

// Without an exit code inside the limit the result is STILL_ACTIVE (259), which equals neither 0
// nor kInstallFailure, so the comparison in the test fails.
DWORD Msiexec(const std::vector<std::string>& args) {
  return Process::Start("C:\\windows\\system32\\msiexec.exe", args).WaitExit(Millis(180000)).value_or(STILL_ACTIVE);
}

DWORD RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  return Process::Start(exe, args).WaitExit(Millis(120000)).value_or(STILL_ACTIVE);
}

// Windows Installer files a product's uninstall entry under its ProductCode, so the presence of
// this key serves as the sign that the package is installed.
std::string EntryOf(const std::string& code) { return std::string(kUninstallList) + "\\" + code; }

// Step and outcome must match whole, while text may be any part of the last field. The field count
// is tested first, which keeps the indexing in range for lines of another shape.
bool Logged(const std::string& log, const std::string& step, const std::string& outcome, const std::string& text) {
  for (const auto& f : LogLines(log))
    if (f.size() == 5 && f[2] == step && f[3] == outcome && f[4].find(text) != std::string::npos) return true;
  return false;
}

// The start-menu shortcut, wherever the installer resolved its folder.
std::optional<std::string> StartMenuShortcut() {
  for (const std::string& link : {ProgramsLink(), UserFolderProgramsLink()})
    if (FileExists(link)) return link;
  return std::nullopt;
}

// What an installation in folder consists of, to compare two: the files'
// bytes (setup's own install list apart), the App Paths values (the folder
// as a path), the association's values.
std::map<std::string, std::string> Installed(const std::string& folder) {
  // File names get the prefix "file " so they can't collide with the registry entries in the same
  // map. A value that is missing is stored as "-" and not left out, so its absence shows up as a
  // difference.
  std::map<std::string, std::string> state;
  // The loop reads a data member of the returned temporary, which keeps the whole temporary alive
  // until the loop ends. An accessor returning a reference would not do that.
  for (const auto& [name, bytes] : ReadMachineState(folder).files)
    if (name != "install.lst") state["file " + name] = bytes;
  state["App Paths"] = ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, "").value_or("-");
  state["App Paths Path"] = kiv::CanonicalPath(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, "Path").value_or("-"));
  for (const char* key : {".kiv", "KIV file", "KIV file\\Shell\\Open\\command", "KIV file\\DefaultIcon"})
    state[key] = ReadText(HKEY_CLASSES_ROOT, key, "").value_or("-");
  return state;
}

// An installation is machine-wide state, so these tests can't run side by side. Forget runs before
// each test too, which clears what an interrupted run left behind.
class Msi : public ::testing::Test {
 protected:
  void SetUp() override { Forget(); }
  void TearDown() override { Forget(); }
  void Forget() {
    // Both codes are needed to find leftovers, so the first SetUp builds both packages, whichever
    // test runs. Windows Installer removes its own products before the plain deletions below;
    // deleting the files first would leave it with a registration for files that are gone.
    for (const Package* p : {&Default(), &Newer()})
      if (KeyExists(HKEY_LOCAL_MACHINE, EntryOf(p->code))) Msiexec({"/x", p->code, "/qn"});
    ForgetProduct();
    RemoveTree(kPackageFolder);
    RemoveTree(kRoot);
    // Created again empty because the tests write their logs directly into it.
    CreateDirectoryA(kRoot, nullptr);
  }

  // Nothing of the product is left: no file, folder, value or shortcut.
  void ExpectNothingLeft(const std::string& folder) {
    EXPECT_EQ(GetFileAttributesW(Wide(folder).c_str()), INVALID_FILE_ATTRIBUTES) << folder;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kVersionKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".kiv"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "KIV file"));
    EXPECT_FALSE(StartMenuShortcut());
    // Both codes are checked, so an older entry that outlived an upgrade is caught as well.
    for (const Package* p : {&Default(), &Newer()}) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryOf(p->code)));
  }
};

}  // namespace

TEST_F(Msi, InstallsUpgradesRefusesADowngradeAndUninstallsToNothing) {
  ASSERT_TRUE(kiv::IsBracedGuid(Default().code)) << Default().code;
  ASSERT_TRUE(kiv::IsBracedGuid(Newer().code)) << Newer().code;
  // A major upgrade needs a new ProductCode; with the same one Windows Installer would take both
  // packages for the same product.
  ASSERT_NE(Default().code, Newer().code);
  const std::string log = std::string(kRoot) + "\\install.txt";
  ASSERT_EQ(Msiexec({"/i", Default().msi, "/qn", "/l*v", log}), 0u);
  ExpectInstalledFiles(kPackageFolder);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, ""), std::string(kPackageFolder) + "\\KIV Quindex.exe");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"), "2.0");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "PackageProductCode"), Default().code);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, EntryOf(Default().code), "DisplayVersion"), "2.0");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, EntryOf(Default().code), "Publisher"), "KIV Soft");
  std::optional<std::string> shortcut = StartMenuShortcut();
  ASSERT_TRUE(shortcut) << "in " << ProgramsLink() << " or " << UserFolderProgramsLink();
  EXPECT_TRUE(Associated());

  // The newer package replaces it.
  ASSERT_EQ(Msiexec({"/i", Newer().msi, "/qn"}), 0u);
  // Only the newer package was run, so the older entry can have gone only through the upgrade
  // itself.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryOf(Default().code))) << "the older one went";
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, EntryOf(Newer().code), "DisplayVersion"), "2.1");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"), "2.1");
  ExpectInstalledFiles(kPackageFolder);

  // The older one does not replace it, silent or not, and says why.
  const MachineState before = ReadMachineState(kPackageFolder);
  EXPECT_EQ(Msiexec({"/i", Default().msi, "/qn"}), kInstallFailure);
  EXPECT_EQ(ReadMachineState(kPackageFolder), before);
  // Started without /qn so that the message appears, and without the Msiexec helper, which would
  // block on the open box until its time limit. The box is found by process id, and OK lets the
  // process end.
  Process shown = Process::Start("C:\\windows\\system32\\msiexec.exe", {"/i", Default().msi});
  MsgBox box = WaitMsgBox(shown.Id(), Millis(60000));
  EXPECT_NE(box.text.find("A newer version of KIV Quindex is installed. This package of version 2.0 does not replace "
                          "it: remove the newer version first"),
            std::string::npos)
      << box.text;
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(shown.WaitExit(Millis(60000)), std::optional<DWORD>(kInstallFailure));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"), "2.1");

  ASSERT_EQ(Msiexec({"/x", Newer().code, "/qn"}), 0u);
  ExpectNothingLeft(kPackageFolder);
}

TEST_F(Msi, InstallDirOnTheCommandLineMovesTheDestination) {
  // The folder name holds a space, so the property has to reach msiexec as one argument.
  const std::string folder = std::string(kRoot) + "\\Elsewhere Quindex";
  ASSERT_EQ(Msiexec({"/i", Default().msi, "/qn", "INSTALLDIR=" + folder}), 0u);
  ExpectInstalledFiles(folder);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, ""), folder + "\\KIV Quindex.exe");
  // The default folder must not appear either, not even empty.
  EXPECT_EQ(GetFileAttributesW(Wide(kPackageFolder).c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(Msiexec({"/x", Default().code, "/qn"}), 0u);
  ExpectNothingLeft(folder);
}

TEST_F(Msi, InstallsTheSameFilesAppPathsAndAssociationAsSetupSilently) {
  // Setup is sent to the package's default folder, because the App Paths values contain the folder
  // and would differ otherwise. It is uninstalled before the package runs, as the package refuses
  // to install over it.
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", std::string("/D=") + kPackageFolder}), 0u);
  std::map<std::string, std::string> by_setup = Installed(kPackageFolder);
  ASSERT_EQ(RunProgram(std::string(kPackageFolder) + "\\uninstall.exe", {"/S"}), 0u);
  ASSERT_EQ(Msiexec({"/i", Default().msi, "/qn"}), 0u);
  EXPECT_EQ(Installed(kPackageFolder), by_setup);
  // Equal maps could both be incomplete, hence the count. The six values (two of App Paths, four
  // of the association) are present even when unset, as "-", so it is the number of files, without
  // install.lst, that this line really checks.
  EXPECT_EQ(by_setup.size(), 6u + 6u) << "six files, six values";
}

TEST_F(Msi, NeverMixesWithASetupExeInstallationEitherWay) {
  // The package does not install over setup.exe's installation.
  const std::string by_setup = std::string(kRoot) + "\\by setup";
  // Setup goes to a folder other than the package's, so the refusal below can't come from files
  // already lying in the destination.
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + by_setup}), 0u);
  const MachineState setup_state = ReadMachineState(by_setup);
  EXPECT_EQ(Msiexec({"/i", Default().msi, "/qn"}), kInstallFailure);
  EXPECT_EQ(ReadMachineState(by_setup), setup_state);
  EXPECT_EQ(GetFileAttributesW(Wide(kPackageFolder).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryOf(Default().code)));
  Process shown = Process::Start("C:\\windows\\system32\\msiexec.exe", {"/i", Default().msi});
  MsgBox box = WaitMsgBox(shown.Id(), Millis(60000));
  EXPECT_NE(box.text.find("KIV Quindex is installed by its setup program (setup.exe). This package does not install "
                          "over it: remove it first, in Apps & features or with \"" +
                          by_setup + "\\UNINSTALL.EXE\" /S, then install this package."),
            std::string::npos)
      << box.text;
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(shown.WaitExit(Millis(60000)), std::optional<DWORD>(kInstallFailure));
  // The setup installation has to be gone before the second half, or the package would be refused
  // again.
  ASSERT_EQ(RunProgram(by_setup + "\\uninstall.exe", {"/S"}), 0u);

  // Nor does setup.exe install over the package's.
  ASSERT_EQ(Msiexec({"/i", Default().msi, "/qn"}), 0u);
  const MachineState package_state = ReadMachineState(kPackageFolder);
  const std::string log = std::string(kRoot) + "\\setup.log";
  // Setup reports its refusal with exit code 1, not 1603. The run is silent, so the reason is read
  // from the log.
  EXPECT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + by_setup, "/LOG=" + log}), 1u);
  EXPECT_TRUE(Logged(log, "package", "failed",
                     "KIV Quindex is installed from its Windows Installer package (product code " + Default().code +
                         "). Setup does not install over it: remove it first, in Apps & features or with msiexec /x " +
                         Default().code + ", then run setup again."))
      << Bytes(log);
  EXPECT_EQ(ReadMachineState(kPackageFolder), package_state);
  // by_setup was emptied by the uninstaller above, so a folder here would mean that the refused
  // setup had begun to install.
  EXPECT_EQ(GetFileAttributesW(Wide(by_setup).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Msi, ThePackagesUninstallerHandsOverToWindowsInstaller) {
  ASSERT_EQ(Msiexec({"/i", Default().msi, "/qn"}), 0u);
  const std::string log = std::string(kRoot) + "\\uninstall.log";
  EXPECT_EQ(RunProgram(std::string(kPackageFolder) + "\\uninstall.exe", {"/S", "/LOG=" + log}), 0u);
  // The logged command shows that the silent /S was passed on as /qn, and that msiexec's own exit
  // code was 0.
  EXPECT_TRUE(Logged(log, "package", "ended", "/x " + Default().code + " /qn: exit code 0")) << Bytes(log);
  ExpectNothingLeft(kPackageFolder);
  // The working folder may disappear a little after uninstall.exe has returned, so it is polled
  // for up to 10 seconds. The unsigned subtraction stays right when the tick count wraps: from
  // 0xFFFFFF00 to 0x100 gives 0x200, or 512 ms.
  DWORD start = GetTickCount();
  while (!NamesLike(TempFolder(), "kq-uninstall-*").empty() && GetTickCount() - start < 10000) Sleep(100);
  // Read afresh after the loop, so that a timeout fails with the names still there.
  EXPECT_EQ(NamesLike(TempFolder(), "kq-uninstall-*"), std::vector<std::string>{}) << "its working folder went";
}
