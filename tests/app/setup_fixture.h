// Shared helpers of the setup program's GUI tests: where the built program
// is, and starting it.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver/guidriver.h"

namespace setup_test {

const char kDialogCaption[] = "KIV Quindex One Step Install";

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

inline Running StartSetup(const std::string& exe = SetupExe(), const std::vector<std::string>& args = {}) {
  guidriver::Process p = guidriver::Process::Start(exe, args);
  HWND dialog = guidriver::WaitTopWindow({kDialogCaption, "TForm1", p.Id()});
  return {std::move(p), dialog};
}

}  // namespace setup_test
