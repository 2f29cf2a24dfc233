/*
 * Stores names in sorted runs that fill like the digits of a binary counter. Add carries a run
 * upward, merging it with each occupied slot, until an empty slot or a new one takes it; Find and
 * Remove search the runs in turn by bisection.
 */
#include "zip/format/name_index.h"

#include <algorithm>

namespace {

bool NameBefore(const std::pair<std::string, size_t>& item, const std::string& name) { return item.first < name; }

}  // namespace

NameIndex::Run::const_iterator NameIndex::Lookup(const Run& run, const std::string& name) {
  auto it = std::lower_bound(run.begin(), run.end(), name, NameBefore);
  return it != run.end() && it->first == name ? it : run.end();
}

size_t NameIndex::Find(const std::string& name) const {
  for (const Run& run : runs_) {
    auto it = Lookup(run, name);
    if (it != run.end()) return it->second;
  }
  return kAbsent;
}

// Four additions to an empty index leave runs of 1, then 0 and 2, then 1 and 2, then 0, 0 and 4
// names.
void NameIndex::Add(std::string name, size_t number) {
  Run carry;
  carry.emplace_back(std::move(name), number);
  for (Run& run : runs_) {
    if (run.empty()) {
      run = std::move(carry);
      return;
    }
    Run merged(run.size() + carry.size());
    size_t a = 0, b = 0;
    for (Item& out : merged) {
      bool from_carry = a == run.size() || (b < carry.size() && carry[b].first < run[a].first);
      out = std::move(from_carry ? carry[b++] : run[a++]);
    }
    // The slot must end up empty, since its names now travel in carry.
    run = Run();
    carry = std::move(merged);
  }
  runs_.push_back(std::move(carry));
}

void NameIndex::Remove(const std::string& name) {
  for (Run& run : runs_) {
    auto it = Lookup(run, name);
    if (it != run.end()) {
      run.erase(it);
      return;
    }
  }
}
