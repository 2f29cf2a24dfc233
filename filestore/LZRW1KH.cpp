// The LZRW1-KH block codec (format in LZRW1KH.h). The compressor takes the
// format's steps exactly, since its output must match carried blocks byte for
// byte; its speed comes from wide loads that give the same answers. The
// decoder checks every item against both areas, and far from their ends
// decodes whole groups with wide copies and few branches.
#include "filestore/LZRW1KH.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace lzrw1kh {
namespace {

constexpr uint16_t kEmptySlot = 0xFFFF;
constexpr size_t kMaxDistance = 4095;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
constexpr size_t kMinRun = 16;
constexpr size_t kMaxRun = 4095;
constexpr unsigned kItemsPerGroup = 16;
constexpr uint32_t kHashMultiplier = 40543;

std::unique_ptr<uint16_t[]> g_hash_table;  // released at process exit
uint64_t g_heads[kHashSlots];               // the compressor's, beside the hash table (MatchFar)

uint16_t* AllocateWithNew() { return new uint16_t[kHashSlots]; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The wide compares below read the first byte in memory as the lowest one.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the codec's wide loads assume little-endian order");

// Index of the first differing byte of two loads that differ.
inline size_t FirstDifference(uint64_t a, uint64_t b) { return size_t(__builtin_ctzll(a ^ b)) / 8; }

// Length of the common prefix of p and q, at most limit; both ranges lie
// inside the input (they may overlap).
inline size_t CommonPrefix(const uint8_t* p, const uint8_t* q, size_t limit) {
  size_t len = 0;
  while (len + 8 <= limit) {
    uint64_t a = Load64(p + len), b = Load64(q + len);
    if (a != b) return len + FirstDifference(a, b);
    len += 8;
  }
  while (len < limit && p[len] == q[len]) ++len;
  return len;
}

// How many bytes from p repeat p[0], counting p[0] itself, at most limit
// (>= 1).
inline size_t RunLength(const uint8_t* p, size_t limit) {
  uint64_t pattern = 0x0101010101010101ull * p[0];
  size_t len = 1;
  while (len + 8 <= limit) {
    uint64_t a = Load64(p + len);
    if (a != pattern) return len + FirstDifference(a, pattern);
    len += 8;
  }
  while (len < limit && p[len] == p[0]) ++len;
  return len;
}

// Whether the 16 bytes from p are all the same (the shortest run item).
inline bool StartsRun(const uint8_t* p, size_t left) {
  if (left < kMinRun) return false;
  return Load64(p) == Load64(p + 1) && Load64(p + 7) == Load64(p + 8);
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The slot of a key ((b0 * 16) XOR b1) * 16 XOR b2.
inline size_t SlotOfKey(uint32_t key) { return ((key * kHashMultiplier) >> 4) & (kHashSlots - 1); }

// The slot of the bytes that start the word w (first byte lowest).
inline size_t SlotOfWord(uint32_t w) { return SlotOfKey((w & 0xFF) << 8 ^ ((w >> 4) & 0xFF0) ^ ((w >> 16) & 0xFF)); }

// The slot of the bytes at x; bytes past the end count as zero (no match can
// start there anyway).
inline size_t HashSlot(const uint8_t* input, size_t x, size_t n) {
  if (n - x >= 4) return SlotOfWord(Load32(input + x));
  uint32_t b1 = x + 1 < n ? input[x + 1] : 0;
  uint32_t b2 = x + 2 < n ? input[x + 2] : 0;
  return SlotOfKey(uint32_t(input[x]) << 8 ^ b1 << 4 ^ b2);
}

// Whether a recorded slot may be used from x. The slot is compared as a
// signed 16-bit number, so positions of 32768 and more never match: the
// carried blocks were made that way.
inline size_t Usable(uint16_t slot, size_t x) {
  return size_t(slot != kEmptySlot) & size_t(int32_t(x) - int32_t(int16_t(slot)) <= int32_t(kMaxDistance));
}

// FindMatch's work: looks up x, records it, and returns the length of the
// match (0 when there is none of at least 3 bytes) with its start.
inline size_t Match(const uint8_t* input, size_t x, size_t n, uint16_t* hash, size_t& start) {
  size_t slot_index = HashSlot(input, x, n);
  uint16_t slot = hash[slot_index];
  hash[slot_index] = uint16_t(x);
  size_t usable = Usable(slot, x);
  size_t left = n - x;
  size_t len;
  if (left >= kMaxMatch) {
    // One hard-to-predict branch instead of three: the first bytes are
    // compared whether or not the slot is usable (position 0 stands in).
    // The first count also gives 7 when all eight bytes agree.
    size_t mask = size_t(0) - usable;
    const uint8_t* p = input + x;
    const uint8_t* q = input + (slot & mask);
    uint64_t diff = Load64(p) ^ Load64(q);
    if (((diff & 0xFFFFFF) | (usable ^ 1)) != 0) return 0;  // the first three bytes decide
    len = size_t(__builtin_ctzll(diff | uint64_t(1) << 63)) >> 3;
    if (len == 7) len = 7 + CommonPrefix(p + 7, q + 7, kMaxMatch - 7);
  } else {
    if (!usable) return 0;
    len = CommonPrefix(input + x, input + slot, left);
    if (len < kMinMatch) return 0;
  }
  start = slot;
  return len;
}

// PackBlock's lookup while 18 bytes or more are left: the same as Match, but
// heads keeps the first eight bytes of each recorded position beside it, so
// that telling a match from a literal, and most match lengths, need no load
// from the recorded position. A head counts only where hash holds a position,
// and both are written together.
inline size_t MatchFar(const uint8_t* input, size_t x, uint16_t* hash, uint64_t* heads, size_t& start) {
  uint64_t w = Load64(input + x);
  size_t slot_index = SlotOfWord(uint32_t(w));
  uint16_t slot = hash[slot_index];
  uint64_t head = heads[slot_index];
  hash[slot_index] = uint16_t(x);
  heads[slot_index] = w;
  size_t usable = Usable(slot, x);
  uint64_t diff = w ^ head;
  if (((diff & 0xFFFFFF) | (usable ^ 1)) != 0) return 0;  // the first three bytes decide
  size_t len = size_t(__builtin_ctzll(diff | uint64_t(1) << 63)) >> 3;
  if (len == 7) len = 7 + CommonPrefix(input + x + 7, input + slot + 7, kMaxMatch - 7);
  start = slot;
  return len;
}

}  // namespace

void InitializeHashTable(uint16_t* (*allocate)()) {
  if (g_hash_table) return;
  try {
    g_hash_table.reset(allocate());
  } catch (const std::bad_alloc&) {
    throw ELzrw1KHCompressor("LZRW1KH : no memory for HASH table");
  }
}

void InitializeHashTable() { InitializeHashTable(AllocateWithNew); }

bool HashTableAllocated() { return g_hash_table != nullptr; }

void ReleaseHashTable() { g_hash_table.reset(); }

bool FindMatch(const uint8_t* input, size_t x, size_t n, size_t& length, size_t& start) {
  InitializeHashTable();
  size_t len = Match(input, x, n, g_hash_table.get(), start);
  if (len == 0) return false;
  length = len;
  return true;
}

}  // namespace lzrw1kh

using namespace lzrw1kh;

void RaiseDamagedData() { throw EDamagedData("Compressed data is damaged"); }

size_t PackBlock(const uint8_t* input, uint8_t* output, size_t n) {
  assert(n <= kMaxBlockInput);
  InitializeHashTable();
  uint16_t* hash = g_hash_table.get();
  std::memset(hash, 0xFF, kHashTableBytes);
  output[0] = kFlagCompressed;
  size_t x = 0, y = 3, z = 1;
  unsigned bits = 0;
  uint32_t control = 0;
  while (x < n && y <= n) {
    if (bits == kItemsPerGroup) {
      output[z] = uint8_t(control >> 8);
      output[z + 1] = uint8_t(control);
      z = y;
      y += 2;
      bits = 0;
    }
    size_t length, start;
    if (StartsRun(input + x, n - x)) {
      size_t left = n - x;
      size_t count = RunLength(input + x, left < kMaxRun ? left : kMaxRun);
      size_t c = count - kMinRun;
      output[y] = 0;
      output[y + 1] = uint8_t(c >> 8);
      output[y + 2] = uint8_t(c);
      output[y + 3] = input[x];
      y += 4;
      x += count;
      control = control << 1 | 1;
    } else if ((length = n - x >= kMaxMatch ? MatchFar(input, x, hash, g_heads, start)
                                            : Match(input, x, n, hash, start)) != 0) {
      size_t value = (x - start) << 4 | (length - kMinMatch);
      output[y] = uint8_t(value >> 8);
      output[y + 1] = uint8_t(value);
      y += 2;
      x += length;
      control = control << 1 | 1;
    } else {
      output[y++] = input[x++];
      control <<= 1;
    }
    ++bits;
  }
  control <<= kItemsPerGroup - bits;
  output[z] = uint8_t(control >> 8);
  output[z + 1] = uint8_t(control);
  if (y > n) {
    output[0] = kFlagCopied;
    if (n) std::memcpy(output + 1, input, n);
    return n + 1;
  }
  return y;
}

size_t PackBlockSmallest(const uint8_t* input, uint8_t* output, size_t n) {
  assert(n <= kMaxBlockInput);
  // Runs shorter than the longest one by up to this much are tried too, so
  // that a run may end where a good match starts.
  constexpr size_t kRunEndsTried = kMaxMatch;

  // The longest match at each position (0 when under three bytes) and its
  // distance, through chains of earlier positions whose first three bytes
  // share a slot.
  std::vector<uint8_t> longest(n, 0);
  std::vector<uint16_t> distance(n, 0);
  {
    constexpr size_t kSlotBits = 16;
    std::vector<int32_t> head(size_t(1) << kSlotBits, -1), previous(n, -1);
    for (size_t x = 0; x + kMinMatch <= n; ++x) {
      uint32_t key = uint32_t(input[x]) << 16 | uint32_t(input[x + 1]) << 8 | input[x + 2];
      size_t slot = (key * 2654435761u) >> (32 - kSlotBits);
      size_t limit = n - x < kMaxMatch ? n - x : kMaxMatch;
      for (int32_t j = head[slot]; j >= 0 && x - size_t(j) <= kMaxDistance; j = previous[size_t(j)]) {
        size_t len = CommonPrefix(input + x, input + j, limit);
        if (len >= kMinMatch && len > longest[x]) {
          longest[x] = uint8_t(len);
          distance[x] = uint16_t(x - size_t(j));
          if (len == limit) break;
        }
      }
      previous[x] = head[slot];
      head[slot] = int32_t(x);
    }
  }
  std::vector<uint16_t> run(n + 1, 0);  // bytes from x equal to input[x], at most kMaxRun
  for (size_t x = n; x-- > 0;)
    run[x] = uint16_t(x + 1 < n && input[x + 1] == input[x] ? std::min<size_t>(run[x + 1] + 1, kMaxRun) : 1);

  // The cheapest path, forward: cost[x][g] is the fewest bytes that hold
  // the first x input bytes with g items in the last control word's group
  // (g = 0: no group open, the next item starts one and its control word
  // costs 2 bytes), so that the control words are counted exactly. Every
  // item PackBlock could choose at x is among those tried, so the path is
  // never longer than PackBlock's.
  constexpr uint32_t kUnreached = UINT32_MAX;
  struct Arrival {
    uint32_t cost = kUnreached;
    uint16_t length = 0;  // of the item that ends here
    uint8_t from_group = 0;
    bool run = false;
  };
  std::vector<Arrival> arrivals((n + 1) * kItemsPerGroup);
  auto at = [&](size_t x, unsigned g) -> Arrival& { return arrivals[x * kItemsPerGroup + g]; };
  at(0, 0).cost = 1;  // the flag byte
  for (size_t x = 0; x < n; ++x) {
    for (unsigned g = 0; g < kItemsPerGroup; ++g) {
      const uint32_t here = at(x, g).cost;
      if (here == kUnreached) continue;
      const uint32_t base = here + (g == 0 ? 2 : 0);
      const unsigned next = (g + 1) % kItemsPerGroup;
      auto offer = [&](size_t length, uint32_t bytes, bool run) {
        Arrival& a = at(x + length, next);
        if (base + bytes < a.cost) a = {base + bytes, uint16_t(length), uint8_t(g), run};
      };
      offer(1, 1, false);
      for (size_t len = kMinMatch; len <= longest[x]; ++len) offer(len, 2, false);
      if (run[x] >= kMinRun) {
        size_t shortest = run[x] >= kMinRun + kRunEndsTried ? run[x] - kRunEndsTried : kMinRun;
        for (size_t count = shortest; count <= run[x]; ++count) offer(count, 4, true);
      }
    }
  }
  unsigned last = 0;
  for (unsigned g = 1; g < kItemsPerGroup; ++g)
    if (at(n, g).cost < at(n, last).cost) last = g;
  // The path's items, first to last.
  struct Item {
    size_t x;
    uint16_t length;
    bool run;
  };
  std::vector<Item> items;
  for (size_t x = n; x > 0;) {
    const Arrival& a = at(x, last);
    x -= a.length;
    items.push_back({x, a.length, a.run});
    last = a.from_group;
  }

  std::vector<uint8_t> block{kFlagCompressed, 0, 0};
  size_t z = 1;  // the control word of the group being filled
  unsigned bits = 0;
  uint32_t control = 0;
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    const size_t x = item->x;
    if (bits == kItemsPerGroup) {
      block[z] = uint8_t(control >> 8);
      block[z + 1] = uint8_t(control);
      z = block.size();
      block.resize(z + 2);
      bits = 0;
    }
    if (item->run) {
      size_t c = item->length - kMinRun;
      block.insert(block.end(), {0, uint8_t(c >> 8), uint8_t(c), input[x]});
      control = control << 1 | 1;
    } else if (item->length >= kMinMatch) {
      size_t value = size_t(distance[x]) << 4 | (item->length - kMinMatch);
      block.insert(block.end(), {uint8_t(value >> 8), uint8_t(value)});
      control = control << 1 | 1;
    } else {
      block.push_back(input[x]);
      control <<= 1;
    }
    ++bits;
  }
  control <<= kItemsPerGroup - bits;
  block[z] = uint8_t(control >> 8);
  block[z + 1] = uint8_t(control);
  if (block.size() > n) {
    output[0] = kFlagCopied;
    if (n) std::memcpy(output + 1, input, n);
    return n + 1;
  }
  std::memcpy(output, block.data(), block.size());
  return block.size();
}

namespace {

// What one fast group may touch past its start. Input: every item before a
// run takes at most 2 bytes and the literal copy after them reads 16.
// Output: 16 references of 18 bytes, then that literal copy's 16.
constexpr size_t kLiteralCopyBytes = 16;
constexpr size_t kFastGroupInput = kItemsPerGroup * 2 + kLiteralCopyBytes;
constexpr size_t kFastGroupOutput = kItemsPerGroup * kMaxMatch + kLiteralCopyBytes;

// Bit i of the result is bit 15 - i of control: item i's bit, from the start.
inline uint32_t ItemBits(uint32_t control) {
  static const struct Table {
    uint8_t reversed[256];
    constexpr Table() : reversed() {
      for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
        reversed[b] = uint8_t(r);
      }
    }
  } table;
  return uint32_t(table.reversed[control >> 8]) | uint32_t(table.reversed[control & 0xFF]) << 8;
}

// Decodes the 16 items of one group where the group cannot reach the end of
// either area, so that no step needs a bounds check. The loop goes from one
// reference to the next (found by counting bits, not by a branch per item):
// the literals before it in one 16-byte copy, the reference in 8-byte chunks,
// which never overlap their source when the distance is 8 or more. Returns
// the number of items done: 16, or fewer after a run (whose length the
// output bound does not cover).
inline unsigned FastGroup(const uint8_t* stored, size_t& y, uint8_t* output, size_t& x, uint32_t control) {
  uint32_t refs = ItemBits(control);  // the references still to do, by item index
  unsigned done = 0;                  // items done
  while (refs) {
    unsigned at = unsigned(__builtin_ctz(refs));
    unsigned k = at - done;  // literals before the reference
    std::memcpy(output + x, stored + y, kLiteralCopyBytes);
    x += k;
    y += k;
    done = at + 1;
    refs &= refs - 1;
    const uint8_t* item = stored + y;
    size_t value = size_t(item[0]) << 8 | item[1];
    size_t distance = value >> 4;
    size_t length = (value & 15) + kMinMatch;
    if (distance < 8) {
      if (distance == 0) {
        size_t count = (value << 8 | item[2]) + kMinRun;
        if (x + count > kMaxBlockInput) RaiseDamagedData();
        std::memset(output + x, item[3], count);
        x += count;
        y += 4;
        return done;
      }
      if (distance > x) RaiseDamagedData();
      // A near reference repeats a pattern of distance bytes: the first
      // eight one at a time, the rest in chunks from a whole number of
      // patterns back, at least eight.
      static const uint8_t kPeriod[8] = {0, 8, 8, 9, 8, 10, 12, 14};
      uint8_t* to = output + x;
      const uint8_t* from = to - distance;
      for (size_t j = 0; j < 8; ++j) to[j] = from[j];
      from = to - kPeriod[distance];
      std::memcpy(to + 8, from + 8, 8);
      std::memcpy(to + 16, from + 16, 2);
    } else {
      if (distance > x) RaiseDamagedData();
      uint8_t* to = output + x;
      const uint8_t* from = to - distance;
      std::memcpy(to, from, 8);
      std::memcpy(to + 8, from + 8, 8);
      std::memcpy(to + 16, from + 16, 2);
    }
    x += length;
    y += 2;
  }
  unsigned k = kItemsPerGroup - done;  // trailing literals, perhaps none
  std::memcpy(output + x, stored + y, kLiteralCopyBytes);
  x += k;
  y += k;
  return kItemsPerGroup;
}

}  // namespace

size_t UnpackBlock(const uint8_t* stored, uint8_t* output, size_t m) {
  if (m < 1 || m > kMaxStoredBlock) RaiseDamagedData();
  if (stored[0] == kFlagCopied) {
    std::memcpy(output, stored + 1, m - 1);
    return m - 1;
  }
  // A compressed block starts with its first control word.
  if (m < 3) RaiseDamagedData();
  const size_t cap = kMaxBlockInput;
  size_t y = 3, x = 0;
  uint32_t control = uint32_t(stored[1]) << 8 | stored[2];  // the next item's bit is bit 15
  unsigned bits = kItemsPerGroup;
  while (y < m) {
    if (bits == 0) {
      if (y + 2 >= m) RaiseDamagedData();  // a control word is always followed by an item
      control = uint32_t(stored[y]) << 8 | stored[y + 1];
      y += 2;
      bits = kItemsPerGroup;
    }
    if (bits == kItemsPerGroup && y + kFastGroupInput <= m && x + kFastGroupOutput <= cap) {
      unsigned done = FastGroup(stored, y, output, x, control);
      bits -= done;
      control = (control << done) & 0xFFFF;
      continue;
    }
    if (!(control & 0x8000)) {
      // A row of literals: as many as the control word has leading zero bits,
      // within this group and the stored block.
      size_t k = size_t(__builtin_clz((control << 16) | 0x8000u));
      if (k > bits) k = bits;
      if (k > m - y) k = m - y;
      if (x + k > cap) RaiseDamagedData();
      std::memcpy(output + x, stored + y, k);
      x += k;
      y += k;
      control = (control << k) & 0xFFFF;
      bits -= unsigned(k);
      continue;
    }
    if (y + 2 > m) RaiseDamagedData();
    size_t distance = size_t(stored[y]) << 4 | stored[y + 1] >> 4;
    if (distance == 0) {
      if (y + 4 > m) RaiseDamagedData();
      size_t count = (size_t(stored[y + 1]) << 8 | stored[y + 2]) + kMinRun;
      if (x + count > cap) RaiseDamagedData();
      std::memset(output + x, stored[y + 3], count);
      x += count;
      y += 4;
    } else {
      size_t length = (stored[y + 1] & 15u) + kMinMatch;
      if (distance > x || x + length > cap) RaiseDamagedData();
      uint8_t* to = output + x;
      const uint8_t* from = to - distance;
      for (size_t k = 0; k < length; ++k) to[k] = from[k];
      x += length;
      y += 2;
    }
    control = (control << 1) & 0xFFFF;
    --bits;
  }
  return x;
}
