// Included before every source of GoogleTest and of the tests in the Windows
// build (see tests/CMakeLists.txt). The toolchain's win32 thread model has no
// std::mutex or std::condition_variable, which GoogleTest's one Notification
// class is written with; this stands in for it. GoogleTest uses it only to
// start the threads of its own thread tests, so a polled flag is enough.
#pragma once

#include <atomic>
#include <thread>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) std::this_thread::yield();
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
