// The install itself, from the destination folder to the registration, as one
// transaction: everything is checked before anything changes (the archive's
// names, files in use, free space), every change is recorded in an undo log
// before it is made, and a failure or a stop puts the machine back as it was
// before the error is reported. Tests drive it without a window.
#pragma once

#include <string>

#include "filestore/FileSrc.h"
#include "filestore/SetupData.h"
#include "product/install_record.h"
#include "zip/ZipMaster.h"

struct InstallOptions {
  bool associate = true;
  bool start_menu = true;
  bool desktop = false;
  kiv::InstallScope scope = kiv::InstallScope::Machine;  // whose registry roots the registration takes
  // Every change also goes to the journal at this path (the run lock's,
  // runstate/run_lock.h) before it is made; "" keeps it in memory only
  // (tests, and the benchmark's figure of what the journal costs).
  std::string journal;
  // The version and publisher the registration records (those the setup
  // program carries).
  setupdata::Release release{kiv::kProductVersion, kiv::kPublisher};
};

// What the install reports and asks while it runs.
class InstallSink {
 public:
  virtual ~InstallSink() = default;
  // The bar's new position: 10, 20, 30, 40, 50, 60, then towards 70 as the
  // archive's bytes are written, 70 and 100, in that order.
  virtual void Progress(int position) = 0;
  // Called between the steps and often while the archive is extracted (at
  // least every 50 ms): lets the windows paint. False when the user asked to
  // stop.
  virtual bool KeepGoing() = 0;
  // A file the install must replace is in use: true to look again, false to
  // stop with nothing changed.
  virtual bool RetryFileInUse(const std::string& path) = 0;
  // A step done: "check", "folder", "zipdll.dll", "unzdll.dll", "extract",
  // "register" (and "shortcut" "skipped" for one that could not be saved),
  // "earlier files" and "earlier folder" when an upgrade or a move removes
  // files of the earlier installation (for a move, once it has committed:
  // the files by name, then the folder "removed", or "kept" with what
  // stayed in it), and on failure "undo" (outcome "failed" when something
  // could not be undone), with what it did.
  virtual void Step(const char* step, const char* outcome, const std::string& detail) {}
};

// Why a file in use stops the install, naming it.
std::string FileInUseText(const std::string& path);

// The payload and the zip component the install works with.
struct InstallPayload {
  TFileSource& zipdll;
  TFileSource& unzdll;
  TFileSource& archive;
  TZipMaster& zip;
};

// What the install puts on the destination's drive: the two libraries'
// bytes and the archive's files' uncompressed ones. Names the archive to
// payload.zip (through its held working file) to read its entry list;
// raises as TZipMaster::SetZipFile.
uint64_t InstallNeeds(InstallPayload& payload);
// Those bytes in whole megabytes of the space check's (1,048,576 bytes),
// rounded up and never below 2: the dialog's "Disk space required".
int RequiredMegabytes(uint64_t bytes);

// The destination as typed, made the full path Windows would use for it
// ("..", a relative name and trailing dots and spaces resolved), without a
// trailing backslash. Raises EInOutError "Unable to create directory" when
// there is no folder in it (empty, or nothing but spaces), and EInOutError
// naming the reason for a folder the uninstaller would refuse to remove from
// (product/removal_target.h) or one longer than the archive's names allow
// (entrynames::kMaxDestinationLength).
std::string InstallDestination(const std::string& typed);

// Installs into destination (a full path): the folder, the two libraries, the
// archive's files, the install list (kiv::InstallList, "install.lst"), the
// registration. Run only while holding the run lock (runstate/run_lock.h) of
// options.scope.
//
// An upgrade in the same folder replaces the list, and the earlier version's
// files (by its list, else kiv::InstalledFiles()) that the archive no longer
// carries are removed on commit. An installation recorded in another folder
// (the App Paths "Path") is moved: once the new one is complete, the earlier
// folder's recorded files go, and the folders it created where now empty.
//
// Nothing changes before every check has passed: an invalid folder name, an
// entry in the way that is a link ("<path> is a link to <target>. Remove it,
// then run setup again."), files in use, free space (EDiskFull). Raises EAbort
// when the user stopped it and the error otherwise (any exception, memory
// included), in both cases after every change has been undone; when something
// could not be undone, EUndoIncomplete whose message also names it.
void RunInstallSequence(const std::string& destination, const InstallOptions& options, InstallPayload& payload,
                        InstallSink& sink);
