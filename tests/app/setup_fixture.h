// Shared helpers of the setup program's GUI tests: where the built program
// is, starting it, and the registry values that decide its proposal.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/driver/guidriver.h"

namespace setup_test {

const char kDialogCaption[] = "KIV Quindex One Step Install";
const char kAppPaths[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// A Unix path from the test's environment as Wine shows it (drive Z:).
inline std::string FromUnix(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

inline std::string Dist() {
  const char* dist = std::getenv("KQ_DIST");
  return dist ? FromUnix(dist) : std::string(".");
}

inline std::string SetupExe() { return Dist() + "\\setup.exe"; }

// Starts a setup program and waits for its dialog.
struct Running {
  guidriver::Process process;
  HWND dialog;
};

inline Running StartSetup(const std::string& exe = SetupExe()) {
  guidriver::Process p = guidriver::Process::Start(exe);
  HWND dialog = guidriver::WaitTopWindow({kDialogCaption, "TForm1", p.Id()});
  return {std::move(p), dialog};
}

inline void SetRegString(HKEY root, const std::string& key, const char* name, const std::string& value) {
  HKEY h;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(h);
  }
}

inline void DeleteRegTree(HKEY root, const std::string& key) { RegDeleteTreeA(root, key.c_str()); }

}  // namespace setup_test
