// Times what the install's transaction costs: the install sequence as the
// setup program runs it (the carried files checked, the archive's names
// checked, the files it replaces moved aside and the registry values
// journalled, everything undone on failure) against the same components run
// plainly, as a setup without a transaction would: the folder, the two
// libraries copied, the archive extracted, the product registered. Both take
// turns in one run, with the payload of one setup program unpacked once:
// first into a fresh folder, then again over that installation.
//
// The zip library writes every entry under a temporary name and renames it
// into place on both sides, so the plain figure is also given less the time
// of renaming as many files once in the same folder ("plain less renames"),
// which is what a setup writing in place would take. The sequence also runs
// without its journal on disk ("unjournalled"), to tell what writing through
// and flushing the journal adds.
//
//   transaction_bench TURNS SETUP_EXE DEST
//
// Prints one tab-separated line per figure, as installer_bench does: LABEL,
// figure, value, unit; times are medians over the turns, in ms. DEST gets
// " <n>" appended for each folder; the folders are removed as it goes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/fmain.h"
#include "app/install_sequence.h"
#include "app/setup_main.h"
#include "bench/installer/bench_timing.h"
#include "filestore/LZRW1KH.h"
#include "filestore/SetupData.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/win/folders.h"
#include "platform/win/handles.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "registration/install.h"
#include "runstate/run_lock.h"

using bench::Median;
using bench::NowMs;

namespace {

class QuietSink : public InstallSink {
 public:
  void Progress(int) override {}
  bool KeepGoing() override { return true; }
  bool RetryFileInUse(const std::string&) override { return false; }
};

std::vector<std::wstring> FileNames(const std::string& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(text::ToWide(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void RemoveFolder(const std::string& folder) {
  SetCurrentDirectoryW(L"C:\\");  // the extraction leaves the destination current
  for (const std::wstring& name : FileNames(folder)) DeleteFileW((text::ToWide(folder + "\\") + name).c_str());
  RemoveDirectoryW(text::ToWide(folder).c_str());
}

void InstallPlainly(const std::string& destination, InstallPayload& payload) {
  ForceDirectories(destination);
  for (auto [source, name] : {std::pair{&payload.zipdll, kiv::kZipLibraryName},
                              std::pair{&payload.unzdll, kiv::kUnzipLibraryName}}) {
    if (!CopyFileW(text::ToWide(source->FileName()).c_str(), text::ToWide(destination + "\\" + name).c_str(), FALSE))
      throw EInOutError("cannot copy " + std::string(name));
  }
  payload.zip.SetZipFilename(payload.archive.FileName());
  payload.zip.SetDLLDirectory(destination);
  payload.zip.SetExtrBaseDir(destination);
  payload.zip.Extract();
  RegisterProduct(destination, true, true, false);
}

void InstallWithTransaction(const std::string& destination, InstallPayload& payload, bool journal) {
  QuietSink sink;
  InstallOptions options;
  TRunLock lock;
  if (journal) {
    lock = TRunLock::Take(kiv::InstallScope::Machine);
    options.journal = lock.JournalPath();
  }
  RunInstallSequence(destination, options, payload, sink);
}

// The time of renaming every file of the folder once, within it.
double RenameEveryFile(const std::string& folder) {
  std::vector<std::wstring> names = FileNames(folder);
  std::wstring base = text::ToWide(folder + "\\");
  double start = NowMs();
  for (const std::wstring& name : names)
    MoveFileExW((base + name).c_str(), (base + name + L".renamed").c_str(), MOVEFILE_REPLACE_EXISTING);
  double took = NowMs() - start;
  for (const std::wstring& name : names) MoveFileExW((base + name + L".renamed").c_str(), (base + name).c_str(), 0);
  return took;
}

void Print(const char* label, const char* figure, double value) {
  std::printf("%s\t%s\t%.1f\tms\n", label, figure, value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: transaction_bench TURNS SETUP_EXE DEST\n");
    return 2;
  }
  int turns = std::max(1, std::atoi(argv[1]));
  std::string exe = argv[2], destination = argv[3];
  unique_couninitialize com;  // the shortcuts are made through COM
  try {
    RegisterSetupClasses();
    lzrw1kh::InitializeHashTable();
    std::unique_ptr<TSetupDataStream> data = OpenSetupData(exe);
    std::unique_ptr<TForm1> form = ReadCheckedSetupData(*data, [&] { return std::make_unique<TForm1>(*data, false); });
    InstallPayload payload{*form->fs_zipdll, *form->fs_unzdll, *form->fs_zip, *form->Zip};

    // 0: plain, 1: the transaction with its journal, 2: without it.
    constexpr int kWays = 3;
    std::vector<double> fresh[kWays], upgrade[kWays], renames;
    int folder = 0;
    for (int turn = 0; turn < turns; ++turn) {
      for (int k = 0; k < kWays; ++k) {
        int way = (turn + k) % kWays;  // taking turns at going first
        std::string into = destination + " " + std::to_string(++folder);
        RemoveFolder(into);
        for (std::vector<double>* times : {fresh, upgrade}) {
          double start = NowMs();
          if (way == 0)
            InstallPlainly(into, payload);
          else
            InstallWithTransaction(into, payload, way == 1);
          times[way].push_back(NowMs() - start);
        }
        if (way == 0) renames.push_back(RenameEveryFile(into));
        RemoveFolder(into);
      }
    }
    double rename = Median(renames);
    Print("transaction", "fresh", Median(fresh[1]));
    Print("plain", "fresh", Median(fresh[0]));
    Print("plain less renames", "fresh", Median(fresh[0]) - rename);
    Print("transaction", "upgrade", Median(upgrade[1]));
    Print("plain", "upgrade", Median(upgrade[0]));
    Print("plain less renames", "upgrade", Median(upgrade[0]) - rename);
    Print("unjournalled", "fresh", Median(fresh[2]));
    Print("unjournalled", "upgrade", Median(upgrade[2]));
    Print("renames", "once", rename);
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "transaction_bench: %s\n", e.Message().c_str());
    return 1;
  }
}
