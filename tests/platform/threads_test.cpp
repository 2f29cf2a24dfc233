// The thread layer, natively and under Wine: the mutex keeps a shared count
// right, the condition hands work over, and a worker's exception reaches Join.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(Threads, WorkersShareStateUnderTheMutexAndHandOverThroughTheCondition) {
  constexpr int kWorkers = 8, kRounds = 20000;
  threads::Mutex mutex;
  threads::Condition changed;
  long count = 0;
  int waiting = 0;
  bool go = false;
  threads::WorkerGroup group;
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_TRUE(group.Start([&] {
      {
        // Each checks in, then waits for the go ahead.
        threads::Lock lock(mutex);
        ++waiting;
        changed.NotifyAll();
        while (!go) changed.Wait(lock);
      }
      for (int i = 0; i < kRounds; ++i) {
        threads::Lock lock(mutex);
        ++count;
      }
    }));
  }
  EXPECT_EQ(size_t(kWorkers), group.Count());
  {
    threads::Lock lock(mutex);
    while (waiting < kWorkers) changed.WaitFor(lock, 1000);
    EXPECT_EQ(0, count) << "a worker went on before the go ahead";
    go = true;
    changed.NotifyAll();
  }
  group.Join();
  EXPECT_EQ(long(kWorkers) * kRounds, count);
  EXPECT_GE(threads::CoreCount(), 1u);
}

TEST(Threads, JoinRethrowsTheFirstWorkersException) {
  threads::WorkerGroup group;
  group.Start([] {});
  group.Start([] { throw std::runtime_error("second"); });
  group.Start([] { throw std::logic_error("third"); });
  try {
    group.Join();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string("second"), e.what());
  }
}

TEST(Threads, WaitForGivesUpWithoutANotification) {
  threads::Mutex mutex;
  threads::Condition never;
  threads::Lock lock(mutex);
  never.WaitFor(lock, 20);  // returns, holding the lock again
  lock.Unlock();
  lock.Relock();
}
