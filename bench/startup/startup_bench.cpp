// Measures how long a program takes from launch until its window is visible,
// and its peak memory by then: startup_bench RUNS EXE CAPTION [EXE CAPTION ...]
// prints, per program, the median time in milliseconds and the largest peak
// working set and peak private bytes seen, in KiB.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Sample {
  double ms;
  SIZE_T peak_working_set;
  SIZE_T peak_private;
};

struct Search {
  DWORD pid;
  const char* caption;
  HWND found;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM data) {
  auto* s = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char text[256] = "";
  if (pid == s->pid && IsWindowVisible(hwnd)) {
    GetWindowTextA(hwnd, text, sizeof(text));  // another process's caption: no message is sent
    if (s->caption == std::string(text)) {
      s->found = hwnd;
      return FALSE;
    }
  }
  return TRUE;
}

bool RunOnce(const std::string& exe, const char* caption, Sample& out) {
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::string command = "\"" + exe + "\"";
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  Search search{pi.dwProcessId, caption, nullptr};
  for (;;) {
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    QueryPerformanceCounter(&now);
    if (search.found) break;
    if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0 || (now.QuadPart - start.QuadPart) > frequency.QuadPart * 120) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return false;
    }
  }
  out.ms = double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  GetProcessMemoryInfo(pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
  out.peak_working_set = memory.PeakWorkingSetSize;
  out.peak_private = memory.PeakPagefileUsage;
  PostMessageA(search.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    std::fprintf(stderr, "usage: startup_bench RUNS EXE CAPTION [EXE CAPTION ...]\n");
    return 2;
  }
  int runs = std::max(1, std::atoi(argv[1]));
  int programs = (argc - 2) / 2;
  std::vector<std::vector<Sample>> samples(programs);
  // The first start of each fills the caches; after that the programs take
  // turns, so that a machine that slows down or speeds up during the run
  // weighs on all of them alike.
  for (int round = -1; round < runs; ++round) {
    for (int p = 0; p < programs; ++p) {
      const char* exe = argv[2 + 2 * p];
      const char* caption = argv[3 + 2 * p];
      Sample s;
      if (!RunOnce(exe, caption, s)) {
        std::fprintf(stderr, "startup_bench: %s did not show \"%s\"\n", exe, caption);
        return 1;
      }
      if (round >= 0) samples[p].push_back(s);
    }
  }
  for (int p = 0; p < programs; ++p) {
    std::vector<Sample>& all = samples[p];
    std::sort(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    SIZE_T ws = 0, priv = 0;
    for (const Sample& s : all) ws = std::max(ws, s.peak_working_set), priv = std::max(priv, s.peak_private);
    std::printf("%s\t%.1f ms\t%lu KiB peak working set\t%lu KiB peak private\n", argv[2 + 2 * p], all[runs / 2].ms,
                static_cast<unsigned long>(ws / 1024), static_cast<unsigned long>(priv / 1024));
  }
  return 0;
}
