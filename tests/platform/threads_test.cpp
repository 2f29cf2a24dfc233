// The thread layer, natively and under Wine: the mutex keeps a shared count
// right, the condition hands work over, and a worker's exception reaches Join.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

TEST(Threads, WorkersShareStateUnderTheMutexAndHandOverThroughTheCondition) {
  constexpr int kWorkers = 8, kRounds = 20000;
  threads::Mutex mutex;
  threads::Condition changed;
  long count = 0;
  int waiting = 0;
  bool go = false;
  threads::WorkerGroup group;
  for (int w = 0; w < kWorkers; ++w) {
    // The workers use this function's locals by reference, so they must be joined before it
    // returns.
    ASSERT_TRUE(group.Start([&] {
      {
        // Each checks in, then waits for the go ahead.
        threads::Lock lock(mutex);
        ++waiting;
        // Workers and the main thread wait on the same condition. Waking just one waiter could
        // pick another worker and leave the main thread asleep.
        changed.NotifyAll();
        while (!go) changed.Wait(lock);
      }
      for (int i = 0; i < kRounds; ++i) {
        // The lock is taken anew each round, so the workers compete for every single increment.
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
    // Set under the mutex, so no worker can find go false and then miss the notification before it
    // starts to wait.
    go = true;
    changed.NotifyAll();
  }
  // Joining comes first because count is read below without the lock; 8 workers of 20000 rounds
  // make 160000.
  group.Join();
  EXPECT_EQ(long(kWorkers) * kRounds, count);
  EXPECT_GE(threads::CoreCount(), 1u);
}

// First means first started, not first to throw: the second and third workers may fail in either
// order, yet the second one's exception must come out. The third throws a type the handler does
// not catch.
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
  // Unlocking relies on WaitFor having taken the mutex back. Relock then leaves the lock held for
  // its destructor to release.
  lock.Unlock();
  lock.Relock();
}

TEST(Threads, ForRangesCoversEachIndexOnceInContiguousRanges) {
  const struct {
    size_t count, min_per_range;
  } cases[] = {{0, 16}, {1, 16}, {31, 16}, {32, 16}, {200, 16}, {1000, 1}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.min_per_range << " a range at the least");
    std::vector<int> seen(c.count);
    threads::Mutex mutex;
    std::vector<std::pair<size_t, size_t>> ranges;
    threads::ForRanges(c.count, c.min_per_range, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) ++seen[i];  // each index is one range's alone
      // The list of ranges is shared by all the calls and needs the mutex, unlike the separate
      // elements of seen.
      threads::Lock lock(mutex);
      ranges.emplace_back(begin, end);
    });
    EXPECT_EQ(std::vector<int>(c.count, 1), seen);
    EXPECT_LE(ranges.size(), threads::kMaxRanges);
    // 31 items at 16 a range must stay in one piece, while 32 may become two. No items may mean no
    // range at all, hence at most one.
    if (c.count < 2 * c.min_per_range) {
      EXPECT_LE(ranges.size(), 1u) << "too few to split";
    }
    for (const auto& [begin, end] : ranges) {
      EXPECT_LT(begin, end);
      // A single range may be below the minimum, as with 1 item and a minimum of 16.
      if (ranges.size() > 1) {
        EXPECT_GE(end - begin, c.min_per_range);
      }
    }
  }
}

TEST(Threads, ForRangesRethrowsOnceEveryRangeHasEnded) {
  std::atomic<int> ended{0};
  try {
    threads::ForRanges(64, 8, [&](size_t begin, size_t) {
      if (begin == 0) throw std::runtime_error("first range");
      ++ended;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string("first range"), e.what());
  }
  // 64 items at 8 a range allow up to 8 ranges, fewer if the cores or kMaxRanges set a lower
  // limit. With 4 ranges, one throws and 3 are counted. Finding them all counted here shows that
  // ForRanges waited for the others before rethrowing.
  EXPECT_EQ(int(std::min<size_t>({threads::CoreCount(), threads::kMaxRanges, 8})) - 1, ended.load());
}
