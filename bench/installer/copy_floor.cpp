// The floor an install can reach under the same system: copies every file of
// a folder (flat, as the product lands) into a new folder with CopyFileW, on
// as many threads as the extraction uses (the cores, at most
// kMaxExtractThreads when every file is small, else kMaxInflateThreads:
// zip/format/extract.h), each thread taking the next file until none is
// left. The setup benchmark times it from process creation to exit, beside
// our silent install of the same files.
//
//   copy_floor SOURCE DESTINATION
//
// Exits 0 when every file was copied, 1 otherwise (with the reason on stderr).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "zip/format/extract.h"

namespace {

struct Work {
  std::wstring source, destination;
  std::vector<std::wstring> names;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
};

DWORD WINAPI CopyFiles(void* data) {
  Work& work = *static_cast<Work*>(data);
  for (size_t i; (i = work.next++) < work.names.size();) {
    const std::wstring& name = work.names[i];
    if (!CopyFileW((work.source + L"\\" + name).c_str(), (work.destination + L"\\" + name).c_str(), TRUE)) {
      std::fprintf(stderr, "copy_floor: cannot copy %ls: error %lu\n", name.c_str(), GetLastError());
      work.failed = true;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_floor SOURCE DESTINATION\n");
    return 2;
  }
  Work work;
  work.source = argv[1];
  work.destination = argv[2];
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((work.source + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "copy_floor: cannot list %ls\n", argv[1]);
    return 1;
  }
  bool large = false;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    work.names.push_back(found.cFileName);
    large = large || found.nFileSizeHigh || found.nFileSizeLow > EntryExtractor::kOutputBufferBytes;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (!CreateDirectoryW(work.destination.c_str(), nullptr)) {
    std::fprintf(stderr, "copy_floor: cannot make %ls: error %lu\n", argv[2], GetLastError());
    return 1;
  }

  unsigned count = std::min(threads::CoreCount(), large ? kMaxInflateThreads : kMaxExtractThreads);
  std::vector<HANDLE> workers;
  for (unsigned i = 1; i < count; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, CopyFiles, &work, 0, nullptr);
    if (thread) workers.push_back(thread);
  }
  CopyFiles(&work);  // this thread is one of them
  WaitForMultipleObjects(DWORD(workers.size()), workers.data(), TRUE, INFINITE);
  for (HANDLE thread : workers) CloseHandle(thread);
  return work.failed ? 1 : 0;
}
