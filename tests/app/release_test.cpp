// What a publisher sets when packing: the version and the publisher a setup
// program carries, shown in its dialog and written wherever the version and
// publisher appear, in both scopes; the disk space the dialog names; and the
// default build writing exactly the values it always has. Through the real
// programs under Wine, packed by the host's fspack.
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

const char kRoot[] = "C:\\kq_release_test";
// The literal is split because a hex escape takes every hex digit that follows: without the break,
// the d of "ditions" would be read as part of \x89. The two bytes are one non-ASCII letter in
// UTF-8, so the name also tests that such text survives packing and the registry.
const std::string kContoso = "Contoso \xC3\x89" "ditions";

// The tests compare the whole label with this, so the wording, the CR LF line ends and the last
// line break all count.
std::string WelcomeText(const std::string& version, int megabytes) {
  return "Welcome to KIV Quindex " + version +
         " Install program.\r\n"
         "It is recommend to close all other programs you are running.\r\n"
         "Disk space required: " +
         std::to_string(megabytes) + " MB\r\n";
}

// The welcome label's text of a setup program's dialog; the dialog is then
// cancelled.
std::string Welcome(const std::string& exe) {
  Running setup = StartSetup(exe);
  std::string text;
  // The label is recognised by its first word. Without such a control the result stays empty, and
  // the caller's comparison fails.
  for (const Control& control : Controls(setup.dialog))
    if (control.text.rfind("Welcome", 0) == 0) text = control.text;
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u);
  return text;
}

// A program still running after two minutes yields STILL_ACTIVE, which is not 0, so a hang fails
// the callers' exit code checks.
DWORD RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  return Process::Start(exe, args).WaitExit(Millis(120000)).value_or(STILL_ACTIVE);
}

// Every value of a key as the registry stores it, by name.
std::map<std::string, RawValue> ValuesOf(HKEY root, const std::string& key) {
  // A key that cannot be opened gives an empty map, which differs from any expected set of values.
  std::map<std::string, RawValue> values;
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, Wide(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Reset on every turn, because RegEnumValueW takes the buffer's size in this variable and
    // overwrites it with the length of the name.
    DWORD length = 256;
    if (RegEnumValueW(h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::optional<RawValue> v = ReadRaw(root, key, Utf8(name))) values[Utf8(name)] = *v;
  }
  RegCloseKey(h);
  return values;
}

// The terminating NUL is part of the stored data of a REG_SZ, so it is appended explicitly; adding
// the literal "\0" would append nothing.
RawValue Text(const std::string& text) { return {REG_SZ, text + std::string(1, '\0')}; }
// A REG_DWORD as its four bytes, lowest first: 258 becomes 02 01 00 00.
RawValue Number(uint32_t n) {
  return {REG_DWORD, std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)}};
}

// The size in bytes, or 0 when the file's attributes cannot be read. The high half is widened
// before the shift, which would otherwise be done in 32 bits.
uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

class Release : public ProductForgotten {
 protected:
  Release() : ProductForgotten(kRoot) {}
};

}  // namespace

TEST_F(Release, ASetupBuiltForAnotherVersionAndPublisherShowsAndWritesThemInBothScopes) {
  // The single quotes keep the publisher, which contains a space, together as one argument.
  std::string exe = PackedSetup("release-2.1", "", "--version 2.1 --publisher '" + kContoso + "'");
  EXPECT_EQ(Welcome(exe), WelcomeText("2.1", 2));

  const std::string folder = std::string(kRoot) + "\\machine";
  ASSERT_EQ(RunProgram(exe, {"/S", "/D=" + folder}), 0u);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "DisplayVersion"), "2.1");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "Publisher"), kContoso);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"), "2.1");
  // Checked before the per-user install below, which writes the same value and would hide its
  // absence here.
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"), "2.1");
  ExpectInstalledFiles(folder);

  const std::string user_folder = std::string(kRoot) + "\\user";
  ASSERT_EQ(RunProgram(exe, {"/S", "/CURRENTUSER", "/D=" + user_folder}), 0u);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstallEntryKey, "DisplayVersion"), "2.1");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstallEntryKey, "Publisher"), kContoso);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"), "2.1");
  // The per-user copy is removed while the machine-wide one is still installed; each uninstaller
  // has to remove the entry of its own scope.
  EXPECT_EQ(RunProgram(user_folder + "\\uninstall.exe", {"/S"}), 0u);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallEntryKey));
  EXPECT_EQ(RunProgram(folder + "\\uninstall.exe", {"/S"}), 0u);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntryKey));
}

TEST_F(Release, TheDefaultBuildWritesExactlyTheValuesItAlwaysHasAndItsPublisher) {
  EXPECT_EQ(Welcome(SetupExe()), WelcomeText("2.0", 2));
  const std::string d = std::string(kRoot) + "\\default";
  ASSERT_EQ(RunProgram(SetupExe(), {"/S", "/D=" + d}), 0u);
  // The installed size is the two libraries plus every file of the product archive. EstimatedSize
  // holds it in kilobytes rounded up, so 2049 bytes would give 3.
  uint64_t bytes = SizeOf(Dist() + "\\zipdll.dll") + SizeOf(Dist() + "\\unzdll.dll");
  for (const std::string& entry : ArchiveEntries()) bytes += SizeOf(ProductDir() + "\\" + entry);
  const std::map<std::string, RawValue> uninstall = {
      {"DisplayName", Text("KIV Quindex")},
      {"UninstallString", Text("\"" + d + "\\UNINSTALL.EXE\"")},
      {"QuietUninstallString", Text("\"" + d + "\\UNINSTALL.EXE\" /S")},
      {"DisplayVersion", Text("2.0")},
      {"Publisher", Text("KIV Soft")},
      {"DisplayIcon", Text(d + "\\KIV Quindex.exe")},
      {"InstallLocation", Text(d)},
      {"InstallDate", Text(Today())},
      {"EstimatedSize", Number(uint32_t((bytes + 1023) / 1024))},
      {"NoModify", Number(1)},
      {"NoRepair", Number(1)},
  };
  // Whole maps are compared, so an unexpected extra value fails the test just as a missing or
  // different one does.
  EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kUninstallEntryKey), uninstall);
  EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kAppPathKey),
            (std::map<std::string, RawValue>{{"", Text(d + "\\KIV Quindex.exe")}, {"Path", Text(d)}}));
  // One machine-wide install writes the version under both roots.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    EXPECT_EQ(ValuesOf(root, kVersionKey), (std::map<std::string, RawValue>{{"InstalledVersion", Text("2.0")}}));
  EXPECT_EQ(RunProgram(d + "\\uninstall.exe", {"/S"}), 0u);
}

TEST_F(Release, TheDialogNamesTheSpaceTheInstallNeedsInWholeMegabytesRoundedUp) {
  const uint64_t libraries = SizeOf(Dist() + "\\zipdll.dll") + SizeOf(Dist() + "\\unzdll.dll");
  const uint64_t kMegabyte = 1024 * 1024;
  const uint64_t uninstaller = 1000;
  // Three megabytes to the byte, and one byte more.
  for (uint64_t extra : {uint64_t(0), uint64_t(1)}) {
    // The libraries count towards the space, so they are taken off to make the unpacked total
    // exactly 3145728 bytes, or 3145729 with the extra byte.
    uint64_t program = 3 * kMegabyte - libraries - uninstaller + extra;
    std::string archive = "import os, zipfile\n"
                          "z = zipfile.ZipFile('product.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                          "z.writestr('KIV Quindex.exe', os.urandom(" + std::to_string(program) + "))\n"
                          "z.writestr('uninstall.exe', b'u' * " + std::to_string(uninstaller) + ")\n"
                          "z.close()";
    std::string exe = PackedSetup("release-space-" + std::to_string(extra), archive, "");
    // The exact multiple must stay at 3, which shows that rounding up does not simply add one; a
    // single byte more makes it 4.
    EXPECT_EQ(Welcome(exe), WelcomeText("2.0", extra ? 4 : 3)) << "extra " << extra;
  }
}
