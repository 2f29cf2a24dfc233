// The index of names against a std::map doing the same additions, look-ups
// and removals, across the sizes where its runs fill and merge.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

#include "zip/format/name_index.h"

namespace {

TEST(NameIndex, AgreesWithAMapAcrossMergesAndRemovals) {
  for (size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u, 1025u}) {
    NameIndex index;
    std::map<std::string, size_t> expected;
    uint32_t x = 2463534242u;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (size_t i = 0; i < count; ++i) {
      std::string name = "dir" + std::to_string(next() % (2 * count + 1)) + "/f";
      if (expected.count(name)) continue;
      index.Add(name, i);
      expected[name] = i;
      if (i % 5 == 4) {  // take out an earlier one now and then
        auto it = expected.begin();
        std::advance(it, next() % expected.size());
        index.Remove(it->first);
        expected.erase(it);
      }
    }
    index.Remove("not there");
    for (const auto& e : expected) EXPECT_EQ(e.second, index.Find(e.first)) << count << " " << e.first;
    for (size_t i = 0; i <= 2 * count + 1; ++i) {
      std::string name = "dir" + std::to_string(i) + "/f";
      if (!expected.count(name)) {
        EXPECT_EQ(NameIndex::kAbsent, index.Find(name)) << count << " " << name;
      }
    }
    for (const char* absent : {"", "dir", "dir0/", "dir0/f/", "zzz"})
      EXPECT_EQ(NameIndex::kAbsent, index.Find(absent)) << absent;
  }
}

}  // namespace
