// What the thread layer builds on its parts, the same on every system.
#include "platform/threads.h"

#include <algorithm>

namespace threads {

void ForRanges(size_t count, size_t min_per_range, const FunctionRef<void(size_t begin, size_t end)>& work) {
  size_t ranges = std::min({size_t(CoreCount()), kMaxRanges, count / std::max<size_t>(min_per_range, 1)});
  if (ranges < 2) {
    if (count > 0) work(0, count);
    return;
  }
  auto bound = [&](size_t r) { return count * r / ranges; };
  WorkerGroup group;  // joined before an exception of this thread's leaves
  size_t started = 1;
  while (started < ranges && group.Start([&work, begin = bound(started), end = bound(started + 1)] { work(begin, end); }))
    ++started;
  work(0, bound(1));
  if (started < ranges) work(bound(started), count);  // what no thread could be started for
  group.Join();
}

}  // namespace threads
