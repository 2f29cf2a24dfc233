// Threads for work that lives inside one call: a group of workers started
// together and joined before the call returns, and a mutex with a condition
// to coordinate them. POSIX systems use the C++ library's threads; Windows
// uses its own (CreateThread, SRWLOCK, CONDITION_VARIABLE), since the
// Windows build's thread model has no std::thread or std::mutex.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/function_ref.h"

namespace threads {

// The logical processors the process may run on; at least 1.
unsigned CoreCount();

// Milliseconds from a fixed point in the past, never going back (unaffected
// by changes of the clock time): for measuring intervals.
uint64_t MonotonicMs();

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  friend class Condition;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a mutex for its scope; Unlock and Relock let a holder step out for a while.
class Lock {
 public:
  explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~Lock() {
    if (held_) mutex_.Unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Unlock() {
    mutex_.Unlock();
    held_ = false;
  }
  void Relock() {
    mutex_.Lock();
    held_ = true;
  }
  Mutex& mutex() { return mutex_; }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // Releases the held lock, waits until notified (or woken spuriously), and
  // holds the lock again; WaitFor gives up after timeout_ms milliseconds.
  void Wait(Lock& lock);
  void WaitFor(Lock& lock, unsigned timeout_ms);
  void NotifyAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Threads started together; the destructor joins any still running.
class WorkerGroup {
 public:
  WorkerGroup();
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  // Starts a thread running work; false when the system cannot start one.
  bool Start(std::function<void()> work);
  size_t Count() const;
  // Waits for every thread; then rethrows the first (in order of Start)
  // exception that a work function let escape.
  void Join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs work over [0, count) split into contiguous ranges, each on a thread
// of its own (this one runs the first), on as many threads as there are
// cores, at most kMaxRanges, and only as many as get min_per_range items
// each: a small count runs here alone. Returns once every range has ended;
// then rethrows an exception one let escape.
constexpr size_t kMaxRanges = 8;
void ForRanges(size_t count, size_t min_per_range, const FunctionRef<void(size_t begin, size_t end)>& work);

}  // namespace threads
