// The thread layer on POSIX systems, over the C++ library's threads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace threads {

unsigned CoreCount() {
  // The library may answer 0 when it cannot tell, and ForRanges would then get no ranges from its
  // minimum, so 0 becomes 1.
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

uint64_t MonotonicMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

struct Mutex::Impl {
  std::mutex mutex;
};

Mutex::Mutex() : impl_(new Impl) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { impl_->mutex.lock(); }
void Mutex::Unlock() { impl_->mutex.unlock(); }

struct Condition::Impl {
  // The _any form waits on any type with lock and unlock, which lets it work through Held rather
  // than a std::unique_lock.
  std::condition_variable_any condition;
};

Condition::Condition() : impl_(new Impl) {}
Condition::~Condition() = default;

namespace {
// Lock's mutex as the standard library's Lockable.
struct Held {
  Mutex& mutex;
  void lock() { mutex.Lock(); }
  void unlock() { mutex.Unlock(); }
};
}  // namespace

void Condition::Wait(Lock& lock) {
  // Held works on the mutex directly, so the Lock's held_ stays true during the wait. That is
  // right again on return, since the mutex has been taken back by then.
  Held held{lock.mutex()};
  impl_->condition.wait(held);
}

void Condition::WaitFor(Lock& lock, unsigned timeout_ms) {
  Held held{lock.mutex()};
  impl_->condition.wait_for(held, std::chrono::milliseconds(timeout_ms));
}

void Condition::NotifyAll() { impl_->condition.notify_all(); }

struct WorkerGroup::Impl {
  struct Slot {
    std::function<void()> work;
    std::exception_ptr error;  // set by the thread before it ends
    std::thread thread;
  };
  // Slots are held by pointer because running threads keep their address: growth of the vector
  // moves the pointers, not the slots.
  std::vector<std::unique_ptr<Slot>> slots;
};

WorkerGroup::WorkerGroup() : impl_(new Impl) {}

WorkerGroup::~WorkerGroup() {
  // Destroying a std::thread that is still joinable ends the program. Errors are not rethrown
  // here.
  for (auto& slot : impl_->slots)
    if (slot->thread.joinable()) slot->thread.join();
}

bool WorkerGroup::Start(std::function<void()> work) {
  auto slot = std::make_unique<Impl::Slot>();
  slot->work = std::move(work);
  Impl::Slot* s = slot.get();
  try {
    s->thread = std::thread([s] {
      try {
        s->work();
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept for Join.
        s->error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  impl_->slots.push_back(std::move(slot));
  return true;
}

size_t WorkerGroup::Count() const { return impl_->slots.size(); }

void WorkerGroup::Join() {
  for (auto& slot : impl_->slots)
    if (slot->thread.joinable()) slot->thread.join();
  // Starts only after the last join, so no worker still uses the caller's data when an exception
  // leaves.
  for (auto& slot : impl_->slots)
    if (slot->error) std::rethrow_exception(slot->error);
}

}  // namespace threads
