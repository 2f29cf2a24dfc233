// Times setup programs under Wine, all of them taking turns in one run: start-up
// (from process creation until each of a list of windows is first seen, the
// time from the last one's showing until it first answers a message, and the
// peak memory by the last), our setup's GUI install (from the click on
// "Install" until its completion box), silent installs (EXE /S /D=FOLDER,
// from process creation to exit) and our silent removal of what a silent
// install left. Every install goes into a fresh folder that is checked
// against the files it must hold, then removed.
//
//   installer_bench TURNS JOB...
//     window  LABEL EXE MARKS            start EXE, wait for MARKS, close it
//     install LABEL EXE MARKS DEST REF   the same, then install into DEST through
//                                        the dialog of the last mark
//     silent  LABEL EXE DEST REF SHOWN FORM
//                                        EXE /S /D=DEST; a window captioned
//                                        SHOWN means it has no silent mode.
//                                        FORM "quoted" puts "/D=DEST" in quotes
//                                        (our setup's rule for a value with
//                                        spaces), "nsis" leaves it bare and
//                                        last, as NSIS wants it
//     upgrade LABEL FIRST EXE DEST REF SHOWN FORM
//                                        FIRST /S /D=DEST, not timed, then the
//                                        silent job of EXE over what it left
//                                        ("upgrade")
//     uninstall LABEL EXE DEST REF      our setup EXE /S "/D=DEST", timed as
//                                        a silent job ("install"), then the
//                                        uninstall entry's QuietUninstallString
//                                        as the system's list of programs
//                                        would start it, from process creation
//                                        until it ends ("uninstall"; silent,
//                                        its first stage waits for the copy
//                                        that does the work); the folder and
//                                        the entry must be gone
//     msi     LABEL MSI DEST REF         msiexec /i MSI /qn INSTALLDIR=DEST (the
//                                        Windows Installer package, fspack
//                                        msi), from process creation to exit
//                                        ("silent"); then msiexec /x MSI /qn,
//                                        not timed, which must leave nothing
//     floor   LABEL EXE SOURCE DEST      EXE SOURCE DEST: the copy floor
//                                        (copy_floor.cpp), from process
//                                        creation to exit; SOURCE is also
//                                        the reference
//   MARKS is NAME=CAPTION[|NAME=CAPTION...], the windows in the order they come;
//   the caption "*" matches any window. DEST gets " <n>" appended, a new n for
//   each install; REF is a folder holding exactly the files an install leaves.
//
// Prints one tab-separated line per figure: LABEL, figure, value, unit; the
// answer of the last mark is the figure "<mark>_answer". Times are medians
// over the turns; a mark that came and went between two looks is
// left out of its median and counted as "<mark>_missed". A silent job whose
// program shows SHOWN is ended by its process and reported as "silent
// unavailable" with the reason; one that shows any other window, ends with an
// exit code other than 0 or leaves other files than REF's is a failure, and
// so is a removal that shows a box, ends with an exit code other than 0 or
// leaves the folder or the uninstall entry behind. Exits 1 at the first
// failure, 2 for wrong usage.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/installer/bench_timing.h"
#include "product/install_record.h"
#include "product/win/uninstaller.h"
#include "tests/driver/guidriver.h"

using bench::Median;
using bench::NowMs;

namespace {

constexpr double kStartTimeoutMs = 120000;
constexpr double kInstallTimeoutMs = 600000;
constexpr DWORD kExitTimeoutMs = 30000;
constexpr DWORD kSettleMs = 1000;
constexpr char kCompletionCaption[] = "Information";
constexpr char kCompletionText[] = "KIV quindex installed.";
// Our setup's dialog: shown instead of a silent install, it has no silent mode.
constexpr char kSetupCaption[] = "KIV Quindex One Step Install";

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A program this benchmark started. Still running when the object goes, it
// is terminated: nothing outlives a failed turn.
class Started {
 public:
  // Runs the command line as given: NSIS wants "/D=" unquoted even with spaces.
  explicit Started(const std::string& exe, const std::string& arguments = "")
      : Started(exe.c_str(), "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments)) {}
  // A whole command line, its program the first word (in quotes when it has
  // spaces), as the system starts an uninstall entry's command.
  static Started CommandLine(const std::string& command) { return Started(nullptr, command); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (Running()) Kill();
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }

  DWORD Pid() const { return pi_.dwProcessId; }
  HANDLE Handle() const { return pi_.hProcess; }
  double StartMs() const { return start_ms_; }
  bool Running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits up to `ms` for the program to end; false when it still runs.
  bool WaitExit(DWORD ms) const { return WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }
  void Kill() {
    TerminateProcess(pi_.hProcess, 255);
    WaitExit(kExitTimeoutMs);
  }

 private:
  Started(const char* application, std::string command) {
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    AllowSetForegroundWindow(ASFW_ANY);
    start_ms_ = NowMs();
    if (!CreateProcessA(application, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
      throw Failure("cannot start " + command + ": error " + std::to_string(GetLastError()));
  }

  PROCESS_INFORMATION pi_{};
  double start_ms_ = 0;
};

struct Shown {
  HWND hwnd;
  std::string caption;
  std::string cls;
};

struct Collect {
  DWORD pid;
  std::vector<Shown>* out;
};

BOOL CALLBACK CollectShown(HWND hwnd, LPARAM data) {
  auto* c = reinterpret_cast<Collect*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != c->pid || !IsWindowVisible(hwnd)) return TRUE;
  // Another process's caption and class are read without sending it a
  // message, so a program busy starting up or installing is not slowed down.
  char caption[256] = "", cls[64] = "";
  GetWindowTextA(hwnd, caption, sizeof(caption));
  GetClassNameA(hwnd, cls, sizeof(cls));
  c->out->push_back({hwnd, caption, cls});
  return TRUE;
}

// The visible top-level windows of the process.
std::vector<Shown> ShownBy(DWORD pid) {
  std::vector<Shown> shown;
  Collect c{pid, &shown};
  EnumWindows(CollectShown, reinterpret_cast<LPARAM>(&c));
  return shown;
}

// Looks once a millisecond or so; the wait is on the process, so that its end
// is noticed at once.
bool EndedDuringPause(const Started& p) { return p.WaitExit(1); }

struct Mark {
  std::string name;
  std::string caption;  // "*": any window
};

std::vector<Mark> ParseMarks(const std::string& text) {
  std::vector<Mark> marks;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('|', begin);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(begin, end - begin);
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) throw Failure("a mark is NAME=CAPTION, not \"" + item + "\"");
    marks.push_back({item.substr(0, eq), item.substr(eq + 1)});
    begin = end + 1;
  }
  return marks;
}

// Watches the process's windows until the last mark shows. at[i] is the time
// from process creation at which mark i was first seen, NAN when a later mark
// showed without it having been seen. Returns the last mark's window.
HWND WaitMarks(const Started& p, const std::vector<Mark>& marks, std::vector<double>& at) {
  at.assign(marks.size(), NAN);
  for (;;) {
    std::vector<Shown> shown = ShownBy(p.Pid());
    double t = NowMs() - p.StartMs();
    HWND last = nullptr;
    for (size_t i = 0; i < marks.size(); ++i) {
      if (!std::isnan(at[i])) continue;
      for (const Shown& w : shown) {
        if (marks[i].caption == "*" || marks[i].caption == w.caption) {
          at[i] = t;
          if (i + 1 == marks.size()) last = w.hwnd;
          break;
        }
      }
    }
    if (last) return last;
    if (t > kStartTimeoutMs) throw Failure("no window \"" + marks.back().caption + "\" within two minutes");
    if (EndedDuringPause(p))
      throw Failure("ended with code " + std::to_string(p.ExitCode()) + " before showing \"" +
                    marks.back().caption + "\"");
  }
}

// From the moment the window was seen (seen_ms after process creation) until
// its thread first answers a message: what a click or a key made at once
// would wait before anything happened. Wine gives a sent message's timeout no
// heed towards a thread that does not pump, so the wait is as long as it is.
double AnswerMs(const Started& p, HWND window, double seen_ms) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, DWORD(kStartTimeoutMs), &result))
    throw Failure("the window gave no answer to WM_NULL: error " + std::to_string(GetLastError()));
  return NowMs() - p.StartMs() - seen_ms;
}

// ---- Install folders ---------------------------------------------------------

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Removes the folder and everything in it; raises when something stays.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(path.c_str())) throw Failure("cannot delete " + path);
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  if (!RemoveDirectoryA(folder.c_str())) throw Failure("cannot remove " + folder);
}

struct FileCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using File = std::unique_ptr<void, FileCloser>;

File OpenRead(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return File(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

bool SameContent(const std::string& a, const std::string& b) {
  File fa = OpenRead(a), fb = OpenRead(b);
  if (!fa || !fb) return false;
  constexpr DWORD kChunk = 1 << 20;
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    DWORD na = 0, nb = 0;
    if (!ReadFile(fa.get(), ba.data(), kChunk, &na, nullptr) || !ReadFile(fb.get(), bb.data(), kChunk, &nb, nullptr))
      return false;
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    if (na == 0) return true;
  }
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// An install that left anything else than the reference's files, byte for
// byte, is not timed as one.
void CheckInstalled(const std::string& folder, const std::string& reference) {
  std::vector<std::string> want = FilesIn(reference), got = FilesIn(folder);
  // Our setup also keeps the list of what it installed, for its uninstaller
  // (product/install_record.h); the peer keeps none.
  got.erase(std::remove(got.begin(), got.end(), std::string("install.lst")), got.end());
  if (want.empty()) throw Failure("the reference folder " + reference + " holds no files");
  if (got != want)
    throw Failure(folder + " holds " + std::to_string(got.size()) + " files, not the " + std::to_string(want.size()) +
                  " of " + reference);
  for (const std::string& name : want)
    if (!SameContent(folder + "\\" + name, reference + "\\" + name))
      throw Failure(folder + "\\" + name + " differs from the reference");
}

// ---- Jobs ------------------------------------------------------------------

enum class Kind { kWindow, kInstall, kSilent, kUpgrade, kUninstall, kMsi, kFloor };

struct Job {
  Kind kind;
  std::string label, exe, dest, reference;
  std::vector<Mark> marks;
  std::map<std::string, std::vector<double>> ms;  // each timed figure's samples
  std::map<std::string, int> missed;              // marks not seen, by name
  SIZE_T peak_working_set = 0, peak_private = 0;  // largest seen at the last mark
  std::string interactive;                        // silent: the caption that means "no silent mode"
  bool quote_destination = false;                 // silent: "/D=DEST" in quotes
  std::string unavailable;                        // silent: why it is not there
  std::string first;                              // upgrade: the setup program it upgrades from
  int installs = 0;
};

std::string FreshFolder(Job& job) {
  std::string folder = job.dest + " " + std::to_string(++job.installs);
  if (Exists(folder)) RemoveTree(folder);
  return folder;
}

void RecordMarks(Job& job, const std::vector<double>& at, double answer, bool keep) {
  if (!keep) return;
  job.ms[job.marks.back().name + "_answer"].push_back(answer);
  for (size_t i = 0; i < at.size(); ++i) {
    if (std::isnan(at[i]))
      ++job.missed[job.marks[i].name];
    else
      job.ms[job.marks[i].name].push_back(at[i]);
  }
}

void RecordMemory(Job& job, const Started& p) {
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(p.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
  job.peak_working_set = std::max(job.peak_working_set, memory.PeakWorkingSetSize);
  job.peak_private = std::max(job.peak_private, memory.PeakPagefileUsage);
}

void CloseAndWait(Started& p, HWND window) {
  PostMessageA(window, WM_CLOSE, 0, 0);
  if (!p.WaitExit(kExitTimeoutMs)) p.Kill();
}

void RunWindow(Job& job, bool keep) {
  Started p(job.exe);
  std::vector<double> at;
  HWND last = WaitMarks(p, job.marks, at);
  double answer = AnswerMs(p, last, at.back());
  RecordMemory(job, p);
  RecordMarks(job, at, answer, keep);
  CloseAndWait(p, last);
}

// The copy floor: the same files as an install leaves, copied as fast as
// the system copies them.
void RunFloor(Job& job, bool keep) {
  std::string folder = FreshFolder(job);
  Started p(job.exe, "\"" + job.reference + "\" \"" + folder + "\"");
  if (!p.WaitExit(DWORD(kInstallTimeoutMs))) throw Failure("still copying after ten minutes");
  double t = NowMs() - p.StartMs();
  if (p.ExitCode() != 0) throw Failure("ended with exit code " + std::to_string(p.ExitCode()));
  CheckInstalled(folder, job.reference);
  RemoveTree(folder);
  if (keep) job.ms["floor"].push_back(t);
}

// Our setup: the start-up marks, then the destination typed into the dialog's
// edit, "Install" clicked, and the time until the completion box shows.
void RunInstall(Job& job, bool keep) {
  std::string folder = FreshFolder(job);
  Started p(job.exe);
  std::vector<double> at;
  HWND dialog = WaitMarks(p, job.marks, at);
  double answer = AnswerMs(p, dialog, at.back());
  RecordMemory(job, p);
  HWND edit = guidriver::FindControlByClass(dialog, "Edit");
  if (!edit) throw Failure("the dialog has no edit for the destination");
  guidriver::SetText(edit, folder);
  double click = NowMs();
  guidriver::ClickButton(dialog, "Install");
  double done = 0;
  for (;;) {
    std::vector<Shown> shown = ShownBy(p.Pid());
    if (std::any_of(shown.begin(), shown.end(), [](const Shown& w) { return w.cls == "#32770"; })) {
      done = NowMs() - click;
      break;
    }
    if (NowMs() - click > kInstallTimeoutMs) throw Failure("no box within ten minutes of the click on Install");
    if (EndedDuringPause(p)) throw Failure("ended with code " + std::to_string(p.ExitCode()) + " while installing");
  }
  guidriver::MsgBox box = guidriver::WaitMsgBox(p.Pid());
  if (box.caption != kCompletionCaption || box.text != kCompletionText)
    throw Failure("the install ended with the box \"" + box.caption + "\": " + box.text);
  guidriver::ClickButton(box.hwnd, "OK");
  if (!p.WaitExit(kExitTimeoutMs)) throw Failure("still running after its completion box was answered");
  CheckInstalled(folder, job.reference);
  RemoveTree(folder);
  RecordMarks(job, at, answer, keep);
  if (keep) job.ms["install"].push_back(done);
}

// A silent install into folder, to its end; the time from process creation
// to exit. A silent install shows no window at all: one that shows
// job.interactive instead of ending has no silent mode, and is ended and
// reported so (NAN).
double SilentInstall(Job& job, const std::string& folder, const std::string& exe, bool check = true) {
  Started p(exe, job.quote_destination ? "/S \"/D=" + folder + "\"" : "/S /D=" + folder);
  std::string showed;
  for (;;) {
    if (EndedDuringPause(p)) break;
    for (const Shown& w : ShownBy(p.Pid())) {
      if (job.interactive == "*" || w.caption == job.interactive) {
        job.unavailable = "showed \"" + w.caption + "\" instead of ending";
        p.Kill();
        if (Exists(folder)) RemoveTree(folder);
        return NAN;
      }
      if (showed.empty()) showed = w.caption;
    }
    if (NowMs() - p.StartMs() > kInstallTimeoutMs) throw Failure("still installing after ten minutes");
  }
  double t = NowMs() - p.StartMs();
  if (p.ExitCode() != 0) throw Failure("/S ended with exit code " + std::to_string(p.ExitCode()));
  if (!showed.empty()) throw Failure("/S showed the window \"" + showed + "\"");
  if (check) CheckInstalled(folder, job.reference);
  return t;
}

void RunSilent(Job& job, bool keep) {
  if (!job.unavailable.empty()) return;
  std::string folder = FreshFolder(job);
  double t = SilentInstall(job, folder, job.exe);
  if (std::isnan(t)) return;
  RemoveTree(folder);
  if (keep) job.ms["silent"].push_back(t);
}

// An installation by job.first, then the silent install of job.exe over it,
// timed.
void RunUpgrade(Job& job, bool keep) {
  if (!job.unavailable.empty()) return;
  std::string folder = FreshFolder(job);
  if (std::isnan(SilentInstall(job, folder, job.first, false))) return;
  double t = SilentInstall(job, folder, job.exe);
  if (std::isnan(t)) return;
  RemoveTree(folder);
  if (keep) job.ms["upgrade"].push_back(t);
}

// The command the installation's uninstall entry runs silently ("" when
// there is none), machine-wide or, failing that, the current user's.
std::string QuietUninstallCommand() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    char command[4096] = "";
    DWORD size = sizeof(command);
    if (RegGetValueA(root, kiv::kUninstallKey, kiv::kQuietUninstallStringValue, RRF_RT_REG_SZ, nullptr, command,
                     &size) == ERROR_SUCCESS)
      return command;
  }
  return {};
}

// Removes the installation in folder as a deployment tool does, by its
// uninstall entry's QuietUninstallString; the time from process creation
// until it ends. With /S the first stage ends once its working copy has
// removed everything, with that copy's exit code.
double SilentUninstall(const std::string& folder) {
  std::string command = QuietUninstallCommand();
  std::string expected = "\"" + folder + "\\";
  if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, command.c_str(), int(std::min(command.size(), expected.size())),
                     expected.c_str(), int(expected.size())) != CSTR_EQUAL)
    throw Failure("the uninstall entry runs \"" + command + "\", not the uninstaller in " + folder);
  Started p = Started::CommandLine(command);
  for (;;) {
    if (EndedDuringPause(p)) break;
    if (HWND box = FindWindowA(nullptr, kiv::kUninstallCaption)) {
      char text[512] = "";
      GetWindowTextA(FindWindowExA(box, nullptr, "Static", nullptr), text, sizeof(text));
      throw Failure(command + " showed a box: " + text);
    }
    if (NowMs() - p.StartMs() > kInstallTimeoutMs) throw Failure(command + ": still removing after ten minutes");
  }
  double t = NowMs() - p.StartMs();
  if (p.ExitCode() != 0) throw Failure(command + " ended with exit code " + std::to_string(p.ExitCode()));
  if (Exists(folder)) throw Failure(command + " left " + folder + " behind");
  if (!QuietUninstallCommand().empty()) throw Failure(command + " left its uninstall entry behind");
  return t;
}

// msiexec with arguments to its end: the time from process creation to exit.
double Msiexec(const std::string& arguments) {
  std::string msiexec = "C:\\windows\\system32\\msiexec.exe";
  Started p(msiexec, arguments);
  if (!p.WaitExit(kInstallTimeoutMs)) throw Failure("msiexec " + arguments + ": still running after ten minutes");
  double t = NowMs() - p.StartMs();
  if (p.ExitCode() != 0) throw Failure("msiexec " + arguments + " ended with exit code " + std::to_string(p.ExitCode()));
  return t;
}

// The package's silent install into a fresh folder, then its removal. The
// silent installs of our setup leave their registration (only their folders
// go), and the package refuses to install where setup's uninstall entry
// names an installation: that entry goes first.
void RunMsi(Job& job, bool keep) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kiv::kUninstallKey);
  std::string folder = FreshFolder(job);
  double t = Msiexec("/i \"" + job.exe + "\" /qn \"INSTALLDIR=" + folder + "\"");
  CheckInstalled(folder, job.reference);
  Msiexec("/x \"" + job.exe + "\" /qn");
  if (Exists(folder)) throw Failure("msiexec /x left " + folder + " behind");
  if (keep) job.ms["silent"].push_back(t);
}

// Our silent install and the silent removal of what it left, taking turns.
void RunUninstall(Job& job, bool keep) {
  std::string folder = FreshFolder(job);
  double installed = SilentInstall(job, folder, job.exe);
  if (std::isnan(installed)) throw Failure("setup has no silent mode: it " + job.unavailable);
  double removed = SilentUninstall(folder);
  if (!keep) return;
  job.ms["install"].push_back(installed);
  job.ms["uninstall"].push_back(removed);
}

void Report(const Job& job) {
  for (const auto& [figure, samples] : job.ms)
    std::printf("%s\t%s\t%.1f\tms\n", job.label.c_str(), figure.c_str(), Median(samples));
  for (const auto& [mark, count] : job.missed)
    std::printf("%s\t%s_missed\t%d\tturns\n", job.label.c_str(), mark.c_str(), count);
  if (job.kind == Kind::kWindow || job.kind == Kind::kInstall) {
    std::printf("%s\tpeak_working_set\t%lu\tKiB\n", job.label.c_str(),
                static_cast<unsigned long>(job.peak_working_set / 1024));
    std::printf("%s\tpeak_private\t%lu\tKiB\n", job.label.c_str(), static_cast<unsigned long>(job.peak_private / 1024));
  }
  if (!job.unavailable.empty()) std::printf("%s\tsilent\tunavailable\t%s\n", job.label.c_str(), job.unavailable.c_str());
}

std::vector<Job> ParseJobs(int argc, char** argv) {
  std::vector<Job> jobs;
  int i = 2;
  auto take = [&](int n) {
    if (i + n > argc) throw Failure(std::string("too few arguments for the job \"") + argv[i - 1] + "\"");
    i += n;
    return argv + i - n;
  };
  while (i < argc) {
    std::string kind = argv[i++];
    Job job{};
    if (kind == "window") {
      char** a = take(3);
      job.kind = Kind::kWindow, job.label = a[0], job.exe = a[1], job.marks = ParseMarks(a[2]);
    } else if (kind == "install") {
      char** a = take(5);
      job.kind = Kind::kInstall, job.label = a[0], job.exe = a[1], job.marks = ParseMarks(a[2]);
      job.dest = a[3], job.reference = a[4];
    } else if (kind == "silent") {
      char** a = take(6);
      job.kind = Kind::kSilent, job.label = a[0], job.exe = a[1], job.dest = a[2], job.reference = a[3];
      job.interactive = a[4];
      if (std::strcmp(a[5], "quoted") != 0 && std::strcmp(a[5], "nsis") != 0)
        throw Failure(std::string("unknown command-line form \"") + a[5] + "\"");
      job.quote_destination = std::strcmp(a[5], "quoted") == 0;
    } else if (kind == "upgrade") {
      char** a = take(7);
      job.kind = Kind::kUpgrade, job.label = a[0], job.first = a[1], job.exe = a[2], job.dest = a[3];
      job.reference = a[4], job.interactive = a[5];
      if (std::strcmp(a[6], "quoted") != 0 && std::strcmp(a[6], "nsis") != 0)
        throw Failure(std::string("unknown command-line form \"") + a[6] + "\"");
      job.quote_destination = std::strcmp(a[6], "quoted") == 0;
    } else if (kind == "uninstall") {
      char** a = take(4);
      job.kind = Kind::kUninstall, job.label = a[0], job.exe = a[1], job.dest = a[2], job.reference = a[3];
      job.interactive = kSetupCaption;
      job.quote_destination = true;
    } else if (kind == "msi") {
      char** a = take(4);
      job.kind = Kind::kMsi, job.label = a[0], job.exe = a[1], job.dest = a[2], job.reference = a[3];
    } else if (kind == "floor") {
      char** a = take(4);
      job.kind = Kind::kFloor, job.label = a[0], job.exe = a[1], job.reference = a[2], job.dest = a[3];
    } else {
      throw Failure("unknown job \"" + kind + "\"");
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: installer_bench TURNS JOB...\n");
    return 2;
  }
  int turns = std::max(1, std::atoi(argv[1]));
  std::vector<Job> jobs;
  try {
    jobs = ParseJobs(argc, argv);
  } catch (const Failure& e) {
    std::fprintf(stderr, "installer_bench: %s\n", e.what());
    return 2;
  }
  // A first turn that is not counted fills the caches; after it the programs
  // take turns, so that a machine that slows down or speeds up during the run
  // weighs on all of them alike.
  for (int turn = 0; turn <= turns; ++turn) {
    std::fprintf(stderr, "installer_bench: turn %d of %d%s\n", turn, turns, turn == 0 ? " (not counted)" : "");
    for (Job& job : jobs) {
      // What Wine's server and desktop still do after the last program ended
      // would otherwise weigh on whichever program comes next.
      Sleep(kSettleMs);
      try {
        switch (job.kind) {
          case Kind::kWindow: RunWindow(job, turn > 0); break;
          case Kind::kInstall: RunInstall(job, turn > 0); break;
          case Kind::kSilent: RunSilent(job, turn > 0); break;
          case Kind::kUpgrade: RunUpgrade(job, turn > 0); break;
          case Kind::kUninstall: RunUninstall(job, turn > 0); break;
          case Kind::kMsi: RunMsi(job, turn > 0); break;
          case Kind::kFloor: RunFloor(job, turn > 0); break;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "installer_bench: %s (%s): %s\n", job.label.c_str(), job.exe.c_str(), e.what());
        return 1;
      }
    }
  }
  for (const Job& job : jobs) Report(job);
  return 0;
}
