#include "runstate/run_lock.h"

#include "platform/exceptions.h"
#include "platform/win/text.h"
#include "runstate/undo_log.h"

namespace {

const char kHolderName[] = "Global\\KIV Quindex Setup holder";

// Everyone may wait on the lock and read who holds it: a setup started by an
// administrator and an uninstaller started by the user meet on one mutex.
struct OpenSecurity {
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
  OpenSecurity() {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    attributes = {sizeof attributes, &descriptor, FALSE};
  }
};

}  // namespace

TRunLock::~TRunLock() {
  if (owned_ && mutex_) ReleaseMutex(mutex_.get());
}

TRunLock TRunLock::Take(DWORD wait_ms) {
  OpenSecurity security;
  TRunLock lock;
  lock.mutex_.reset(CreateMutexW(&security.attributes, FALSE, text::ToWide(kRunLockName).c_str()));
  if (!lock.mutex_) return lock;
  DWORD waited = WaitForSingleObject(lock.mutex_.get(), wait_ms);
  // WAIT_ABANDONED: its holder was killed; the journal says what it left.
  lock.owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (!lock.owned_) return lock;
  lock.holder_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &security.attributes, PAGE_READWRITE, 0,
                                        sizeof(uint32_t), text::ToWide(kHolderName).c_str()));
  if (lock.holder_) {
    if (void* view = MapViewOfFile(lock.holder_.get(), FILE_MAP_WRITE, 0, 0, sizeof(uint32_t))) {
      *static_cast<volatile uint32_t*>(view) = GetCurrentProcessId();
      UnmapViewOfFile(view);
    }
  }
  return lock;
}

TRunLock TRunLock::CoveredBy(uint32_t pid) {
  TRunLock lock;
  if (pid == 0) return lock;
  unique_handle_null mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, text::ToWide(kHolderName).c_str()));
  if (!mapping) return lock;
  uint32_t holder = 0;
  if (void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(uint32_t))) {
    holder = *static_cast<volatile uint32_t*>(view);
    UnmapViewOfFile(view);
  }
  // The holder must still run: a process id can be given again once its
  // process has ended.
  unique_handle_null process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  lock.covered_ = holder == pid && process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  return lock;
}

void RecoverKilledRun(const std::function<void(const std::string&, const std::string&, const std::string&)>& step) {
  for (const std::string& journal : {JournalPath(), UserJournalPath()}) {
    Recovery recovery = RecoverJournal(journal);
    if (!recovery.found) continue;
    if (!recovery.failed.empty()) {
      std::string left;
      for (const std::string& item : recovery.failed) left += "\r\n    " + item;
      step("recover", "failed", left);
      throw EUndoIncomplete("An earlier installation of KIV Quindex was cut off, and these of its changes could "
                            "not be undone:" + left);
    }
    step("recover", recovery.committed ? "finished" : "ok",
         recovery.committed ? "the commit of an installation that was cut off was completed"
                            : "the changes of an installation that was cut off were undone");
  }
}

TRunLock BeginRun(DWORD wait_ms, uint32_t cover_pid,
                  const std::function<void(const std::string&, const std::string&, const std::string&)>& step) {
  TRunLock lock = TRunLock::CoveredBy(cover_pid);
  if (lock.held()) return lock;  // the holder has recovered already
  lock = TRunLock::Take(wait_ms);
  if (lock.held()) RecoverKilledRun(step);
  return lock;
}
