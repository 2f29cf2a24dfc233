// A map from names to numbers that grows one name at a time, kept in sorted
// runs instead of a tree with a node per name: run k holds at most 2^k
// names, and an addition merges the runs below the first empty one into it.
// n additions take O(n log n) comparisons in all, a look-up O(log^2 n).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class NameIndex {
 public:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  // The number that name was added with, or kAbsent.
  size_t Find(const std::string& name) const;
  // Adds name, which is not in the index, with its number.
  void Add(std::string name, size_t number);
  // Takes name out, when it is in.
  void Remove(const std::string& name);

 private:
  using Item = std::pair<std::string, size_t>;
  using Run = std::vector<Item>;
  // The item of name in run, or run.end().
  static Run::const_iterator Lookup(const Run& run, const std::string& name);
  std::vector<Run> runs_;
};
