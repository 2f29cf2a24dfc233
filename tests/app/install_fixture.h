// What the install tests set up and read back: destinations, the product's
// files as built, the payload's temporary files, and the machine state an
// installation leaves.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/setup_fixture.h"
#include "tests/registration/machine_state.h"

namespace install_test {

// The entries of the default product archive.
inline const std::vector<std::string>& ArchiveEntries() {
  static const std::vector<std::string> entries = {"KIV Quindex.exe", "uninstall.exe", "README.txt", "sample.kiv"};
  return entries;
}

inline std::string ProductDir() {
  const char* dir = std::getenv("KQ_PRODUCT");
  return dir ? setup_test::FromUnix(dir) : std::string();
}

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The system's temporary folder, without its trailing backslash.
inline std::string TempFolder() {
  wchar_t temp[MAX_PATH + 1] = L"";
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::string folder = Utf8(std::wstring(temp, n));
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// The names in folder that match pattern.
inline std::vector<std::string> NamesLike(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Wide(folder + "\\" + pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(Utf8(found.cFileName));
  while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

// Setup's private working folders ("kq-setup-<process>-<time>-<n>") in a
// folder, the temporary folder unless given; full paths.
inline std::vector<std::string> SetupWorkingFolders(const std::string& parent = TempFolder()) {
  std::vector<std::string> folders;
  for (const std::string& name : NamesLike(parent, "kq-setup-*")) folders.push_back(parent + "\\" + name);
  return folders;
}

// The payload's temporary files ("~fs<seconds><counter>.ext") in a folder,
// the temporary folder unless given, and in setup's working folders there.
inline std::vector<std::string> PayloadFiles(const std::string& folder = TempFolder()) {
  std::vector<std::string> names = NamesLike(folder, "~fs*");
  for (const std::string& work : SetupWorkingFolders(folder))
    for (const std::string& name : NamesLike(work, "~fs*")) names.push_back(name);
  return names;
}

// Every file the installation puts into destination holds what was built.
inline void ExpectInstalledFiles(const std::string& destination) {
  for (const std::string& entry : ArchiveEntries())
    EXPECT_EQ(Bytes(destination + "\\" + entry), Bytes(ProductDir() + "\\" + entry)) << entry;
  for (const char* library : {"zipdll.dll", "unzdll.dll"})
    EXPECT_EQ(Bytes(destination + "\\" + library), Bytes(setup_test::Dist() + "\\" + library)) << library;
}

// The six values every installation writes.
inline void ExpectRegistered(const std::string& d) {
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, ""), d + "\\KIV Quindex.exe");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kAppPathKey, "Path"), d);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "DisplayName"), std::string("KIV Quindex"));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kUninstallEntryKey, "UninstallString"), "\"" + d + "\\UNINSTALL.EXE\"");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"), std::string("2.0"));
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"), std::string("2.0"));
}

inline bool Associated() { return KeyExists(HKEY_CLASSES_ROOT, ".kiv"); }

// The local date as setup writes it into InstallDate: YYYYMMDD.
inline std::string Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[16];
  snprintf(text, sizeof text, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
  return text;
}

// Every key of a per-user installation's registration.
inline void ForgetUserRegistration() {
  for (const char* key : {kAppPathKey, kUninstallEntryKey, kVersionKey}) DeleteKeyTree(HKEY_CURRENT_USER, key);
  for (const char* key : {"Software\\Classes\\.kiv", "Software\\Classes\\KIV file"}) DeleteKeyTree(HKEY_CURRENT_USER, key);
}

// The lines of a log file (platform/log.h), each split at its tabs.
inline std::vector<std::vector<std::string>> LogLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::string text = Bytes(path);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::string line = text.substr(start, end - start);
    for (size_t f = 0;;) {
      size_t tab = line.find('\t', f);
      fields.push_back(line.substr(f, tab - f));
      if (tab == std::string::npos) break;
      f = tab + 1;
    }
    lines.push_back(fields);
    start = end + 2;
  }
  return lines;
}

// Runs a program to its end, failing when it shows any window meanwhile.
inline DWORD RunWithoutWindows(const std::string& exe, const std::vector<std::string>& args) {
  guidriver::Process p = guidriver::Process::Start(exe, args);
  for (int i = 0; i < 1200; ++i) {
    EXPECT_EQ(guidriver::FindTopWindow({"", "", p.Id()}), nullptr) << "a window was shown";
    if (std::optional<DWORD> code = p.WaitExit(guidriver::Millis(50))) return *code;
  }
  ADD_FAILURE() << "still running after a minute";
  return 255;
}

// A setup program that the host's fspack build packs from the built stub and
// libraries, into KQ_DIST/<folder>: the archive that the Python code
// archive_script writes as "product.zip" in that folder (dist's own when
// empty), the command line's other options as given (shell words). Its
// Windows path.
inline std::string PackedSetup(const std::string& folder, const std::string& archive_script,
                               const std::string& options) {
  std::string dist = std::getenv("KQ_DIST");
  std::string work = dist + "/" + folder;
  std::string zip = archive_script.empty() ? dist + "/product.zip" : work + "/product.zip";
  std::string script = "set -e; rm -rf '" + work + "'; mkdir -p '" + work + "'; cd '" + work + "'; ";
  if (!archive_script.empty()) script += "python3 -c \"" + archive_script + "\"; ";
  script += "'" + std::string(std::getenv("KQ_HOST_TOOLS")) + "/fspack' build --stub '" + dist +
            "/setup-stub.exe' --zipdll '" + dist + "/zipdll.dll' --unzdll '" + dist + "/unzdll.dll' --zip '" + zip +
            "' -o setup.exe " + options;
  EXPECT_EQ(guidriver::RunUnix({"/bin/sh", "-c", script}, guidriver::Millis(120000)), 0) << script;
  return setup_test::FromUnix(work + "/setup.exe");
}

// A test that begins and ends on a machine where the product was never
// registered and its own folder is gone.
class ProductForgotten : public ::testing::Test {
 protected:
  explicit ProductForgotten(std::string folder) : folder_(std::move(folder)) {}
  void SetUp() override {
    ForgetProduct();
    RemoveTree(folder_);
  }
  void TearDown() override {
    ForgetProduct();
    RemoveTree(folder_);
  }

 private:
  std::string folder_;
};

inline constexpr int kLongFiles = 8000;
inline constexpr size_t kLongFileBytes = 2 * 4096;

// A setup program carrying kLongFiles files of kLongFileBytes (made once; the
// program is packed again each run, from the current stub): enough bytes to
// watch the extraction for seconds, however few system calls each file takes.
inline std::string LongSetup() {
  std::string work = std::string(std::getenv("KQ_DIST")) + "/long-test";
  std::string dist = std::getenv("KQ_DIST");
  std::string script =
      "set -e; mkdir -p '" + work + "'; cd '" + work + "'; [ -f long-product-8000.zip ] || python3 -c \"import os, zipfile\n"
      "z = zipfile.ZipFile('long.part', 'w', zipfile.ZIP_DEFLATED, compresslevel=1)\n"
      "for i in range(" + std::to_string(kLongFiles) + "):\n"
      "    z.writestr('part-%04d.dat' % i, os.urandom(4096) * " + std::to_string(kLongFileBytes / 4096) + ")\n"
      // Last, so that a run killed during the extraction has not yet replaced them.
      "z.writestr('KIV Quindex.exe', 'program'); z.writestr('uninstall.exe', 'uninstaller')\n"
      "z.close()\n"
      "os.rename('long.part', 'long-product-8000.zip')\"; '" + std::getenv("KQ_HOST_TOOLS") + "/fspack' build --stub '" + dist +
      "/setup-stub.exe' --zipdll '" + dist + "/zipdll.dll' --unzdll '" + dist +
      "/unzdll.dll' --zip long-product-8000.zip -o setup-long.exe";
  EXPECT_EQ(guidriver::RunUnix({"/bin/sh", "-c", script}, guidriver::Millis(120000)), 0);
  return setup_test::FromUnix(work + "/setup-long.exe");
}

}  // namespace install_test
