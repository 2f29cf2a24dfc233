// The thread layer on Windows, over its own threads, slim reader/writer locks
// and condition variables.
#include <windows.h>

#include "platform/threads.h"

namespace threads {

unsigned CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? unsigned(info.dwNumberOfProcessors) : 1;
}

// The count moves in steps of the system timer, typically 10 to 16 ms, so a shorter interval can
// measure as 0.
uint64_t MonotonicMs() { return GetTickCount64(); }

struct Mutex::Impl {
  // An SRW lock needs no clean-up, hence the defaulted destructor. It is not recursive: a thread
  // that locks it twice blocks itself.
  SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() : impl_(new Impl) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { AcquireSRWLockExclusive(&impl_->lock); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(&impl_->lock); }

struct Condition::Impl {
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Condition::Condition() : impl_(new Impl) {}
Condition::~Condition() = default;

void Condition::Wait(Lock& lock) {
  // The final 0 says the lock is held exclusively, as Mutex::Lock takes it.
  SleepConditionVariableSRW(&impl_->condition, &lock.mutex().impl_->lock, INFINITE, 0);
}

void Condition::WaitFor(Lock& lock, unsigned timeout_ms) {
  // A timeout is not reported, so the caller checks its own state afterwards. The largest unsigned
  // value equals INFINITE and waits without a limit.
  SleepConditionVariableSRW(&impl_->condition, &lock.mutex().impl_->lock, timeout_ms, 0);
}

void Condition::NotifyAll() { WakeAllConditionVariable(&impl_->condition); }

struct WorkerGroup::Impl {
  struct Slot {
    std::function<void()> work;
    std::exception_ptr error;  // set by the thread before it ends
    HANDLE thread = nullptr;
  };
  std::vector<std::unique_ptr<Slot>> slots;

  // Gets the slot's address, which stays valid because the vector holds pointers. It leaves
  // slot->thread alone, as Start may still be storing the handle.
  static DWORD WINAPI Run(void* parameter) {
    auto* slot = static_cast<Slot*>(parameter);
    try {
      slot->work();
    } catch (...) {
      slot->error = std::current_exception();
    }
    return 0;
  }

  void JoinAll() {
    for (auto& slot : slots) {
      // A null handle marks a thread already joined, so the destructor can run this again after
      // Join.
      if (!slot->thread) continue;
      WaitForSingleObject(slot->thread, INFINITE);
      CloseHandle(slot->thread);
      slot->thread = nullptr;
    }
  }
};

WorkerGroup::WorkerGroup() : impl_(new Impl) {}

WorkerGroup::~WorkerGroup() { impl_->JoinAll(); }

bool WorkerGroup::Start(std::function<void()> work) {
  auto slot = std::make_unique<Impl::Slot>();
  slot->work = std::move(work);
  slot->thread = CreateThread(nullptr, 0, &Impl::Run, slot.get(), 0, nullptr);
  // No thread exists then, so the slot is simply freed and Count stays as it was.
  if (!slot->thread) return false;
  impl_->slots.push_back(std::move(slot));
  return true;
}

size_t WorkerGroup::Count() const { return impl_->slots.size(); }

void WorkerGroup::Join() {
  impl_->JoinAll();
  for (auto& slot : impl_->slots)
    if (slot->error) std::rethrow_exception(slot->error);
}

}  // namespace threads
