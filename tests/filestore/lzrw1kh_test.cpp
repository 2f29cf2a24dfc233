/*
 * Checks the block packers and the unpacker against fixed hex blocks, generated inputs of many
 * sizes and damaged blocks that must raise EDamagedData. Blocks mostly go through the local Pack
 * and Unpack, which put canary bytes after the output, and Items turns a compressed block into
 * text so that a test can see which items were chosen. The plain compressor gives a second opinion
 * on PackBlock's bytes. The last test releases the hash table and allocates it again.
 */
#include "filestore/LZRW1KH.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "tests/filestore/lzrw1kh_reference.h"
#include "tests/filestore/test_util.h"

using namespace testutil;
using lzrw1kh::kMaxBlockInput;
using lzrw1kh::kMaxStoredBlock;

namespace {

const uint8_t kCanary = 0xA5;
const size_t kCanaryBytes = 64;

// Packs with canary bytes after the n + 6 byte output area.
Bytes Pack(const Bytes& in) {
  Bytes out(in.size() + lzrw1kh::kPackSlackBytes + kCanaryBytes, kCanary);
  size_t m = PackBlock(in.data(), out.data(), in.size());
  // In the plain compressor the last item may start at offset n and add a control word of 2 bytes
  // and a run of 4, ending at n + 6. From there on nothing may change.
  for (size_t i = in.size() + lzrw1kh::kPackSlackBytes; i < out.size(); ++i)
    EXPECT_EQ(out[i], kCanary) << "PackBlock wrote past its area at " << i;
  out.resize(m);
  return out;
}

// Unpacks from an exactly sized copy of the block into a 32783-byte area
// followed by canary bytes, which must survive.
Bytes Unpack(const Bytes& stored) {
  Bytes block(stored);
  Bytes out(kMaxBlockInput + kCanaryBytes, kCanary);
  size_t n;
  try {
    n = UnpackBlock(block.data(), out.data(), block.size());
  } catch (...) {
    // A damaged block may fail after part of the output is written, so the canary is checked on
    // this path too before the exception goes on to the test.
    for (size_t i = kMaxBlockInput; i < out.size(); ++i) EXPECT_EQ(out[i], kCanary) << "wrote past the area";
    throw;
  }
  for (size_t i = kMaxBlockInput; i < out.size(); ++i) EXPECT_EQ(out[i], kCanary) << "wrote past the area";
  out.resize(n);
  return out;
}

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// The items of a compressed block, as text: "L" for a literal, "R<distance>,<length>"
// for a back-reference and "N<count>" for a run.
std::vector<std::string> Items(const Bytes& s) {
  std::vector<std::string> items;
  // Expects a well-formed compressed block of at least 3 bytes: the flag is skipped unread, and
  // bytes 1 and 2 are the first control word.
  size_t y = 3;
  unsigned control = s[1] << 8 | s[2], bits = 16;
  while (y < s.size()) {
    if (bits == 0) {
      control = s[y] << 8 | s[y + 1];
      y += 2;
      bits = 16;
    }
    if (!(control & 0x8000)) {
      items.push_back("L");
      y += 1;
    } else if ((s[y] << 4 | s[y + 1] >> 4) == 0) {
      // Distance 0 cannot be a reference, so it marks a run: 00 00 04 41 gives 4 + 16, or N20,
      // while 00 3C gives R3,15.
      items.push_back("N" + std::to_string((s[y + 1] << 8 | s[y + 2]) + 16));
      y += 4;
    } else {
      items.push_back("R" + std::to_string(s[y] << 4 | s[y + 1] >> 4) + "," + std::to_string((s[y + 1] & 15) + 3));
      y += 2;
    }
    control = (control << 1) & 0xFFFF;
    --bits;
  }
  return items;
}

Bytes ZeroToFF(size_t times) {
  Bytes in;
  for (size_t t = 0; t < times; ++t)
    for (int b = 0; b < 256; ++b) in.push_back(uint8_t(b));
  return in;
}

}  // namespace

// Each vector is checked in both directions on its own, so an error shared by packer and unpacker
// cannot cancel out. For abc x 6 the reference is 3 * 16 + (15 - 3) = 0x3C. For abcde three
// literals already bring the output to 6 bytes, more than the input's 5, so it is copied.
TEST(Lzrw1KH, PacksTheKnownVectorsByteForByte) {
  struct Case {
    const char* what;
    Bytes input;
    const char* stored;
  } cases[] = {
      {"20 x 0x41: one run", Repeat(0x41, 20), "40 80 00 00 00 04 41"},
      {"abc x 6: three literals, one overlapping reference", FromText("abcabcabcabcabcabc"), "40 10 00 61 62 63 00 3C"},
      {"4096 x 0x41: a run of 4095 and a literal", Repeat(0x41, 4096), "40 80 00 00 0F EF 41 41"},
      {"abcde: copied", FromText("abcde"), "80 61 62 63 64 65"},
      {"empty: copied", Bytes(), "80"},
      {"one byte: copied", Bytes{7}, "80 07"},
      {"16 x 0: the shortest run", Repeat(0, 16), "40 80 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pack(c.input), FromHex(c.stored)) << c.what;
    EXPECT_EQ(Unpack(FromHex(c.stored)), c.input) << c.what;
  }
}

TEST(Lzrw1KH, ZeroTo255TwiceShowsTheHashCollisionAt454) {
  Bytes in = ZeroToFF(2);
  Bytes stored = Pack(in);
  // The 272 items fill 17 groups of 16: 1 flag byte, 34 control bytes, 257 literals and 15
  // references of 2 bytes make 322.
  ASSERT_EQ(stored.size(), 322u);
  EXPECT_EQ(stored[0], 0x40);
  std::vector<std::string> expected(256, "L");
  expected.insert(expected.end(), 11, "R256,18");
  expected.push_back("L");  // position 454: its slot holds 241
  expected.insert(expected.end(), 3, "R256,18");
  expected.push_back("R256,3");
  EXPECT_EQ(Items(stored), expected);
  EXPECT_EQ(Unpack(stored), in);
}

TEST(Lzrw1KH, PositionsFrom32768OnNeverMatch) {
  // The slot is read as a signed 16-bit number. A three-byte pattern not seen
  // before, repeated at once, matches below 32768 but not above.
  Bytes filler = TextLike(kMaxBlockInput, 1);
  // Filler below 0x80 cannot contain the pattern's bytes, so the only earlier match for the second
  // half is the first half, 3 bytes back.
  for (auto& b : filler) b &= 0x7F;
  const Bytes pattern = {0xF0, 0xF1, 0xF2, 0xF0, 0xF1, 0xF2};
  for (size_t at : {size_t(32700), size_t(32770)}) {
    Bytes in = filler;
    std::copy(pattern.begin(), pattern.end(), in.begin() + at);
    Bytes stored = Pack(in);
    ASSERT_EQ(stored[0], 0x40);
    // Find the item that produces output position at + 3.
    std::vector<std::string> items = Items(stored);
    size_t x = 0;
    std::string item_at;
    for (const auto& item : items) {
      if (x == at + 3) item_at = item;
      x += item[0] == 'L' ? 1 : item[0] == 'N' ? std::stoul(item.substr(1)) : std::stoul(item.substr(item.find(',') + 1));
    }
    // At 32700 the slot gives distance 3 and three bytes match. At 32770 the slot reads as -32766,
    // the distance comes to 65539, and the byte stays a literal.
    EXPECT_EQ(item_at, at < 32768 ? "R3,3" : "L") << "pattern at " << at;
    EXPECT_EQ(Unpack(stored), in);
  }
}

TEST(Lzrw1KH, RoundTripsAtTheSizesThatMatterAndMatchesThePlainCompressor) {
  // The sizes lie around the limits: 16 for the shortest run, 18 for the longest reference, 4095
  // for the plain compressor's longest run and distance, 32768 where slots turn negative, and the
  // full block.
  const size_t sizes[] = {0, 1, 2, 3, 4, 15, 16, 17, 18, 19, 20, 255, 256, 4095, 4096, 4097, 32767, 32768, kMaxBlockInput - 1,
                          kMaxBlockInput};
  struct Kind {
    const char* name;
    Bytes (*make)(size_t, uint32_t);
  } kinds[] = {
      {"random", Random},
      {"text", TextLike},
      {"one byte", [](size_t n, uint32_t) { return Bytes(n, 0x41); }},
      {"0..255", [](size_t n, uint32_t) {
         Bytes b = ZeroToFF(n / 256 + 1);
         b.resize(n);
         return b;
       }},
  };
  for (const auto& kind : kinds) {
    for (size_t n : sizes) {
      Bytes in = kind.make(n, uint32_t(n));
      Bytes stored = Pack(in);
      EXPECT_LE(stored.size(), n + 1) << kind.name << " " << n;
      EXPECT_EQ(stored, lzrw1kh_reference::Pack(in.data(), n)) << kind.name << " " << n;
      EXPECT_EQ(Unpack(stored), in) << kind.name << " " << n;
    }
  }
}

// The shortest packing unpacks to its input, stays within n + 1 bytes and
// the output area, and is never longer than PackBlock's; on inputs with long
// runs, runs that end just past the longest one and matches far back it is
// shorter.
TEST(Lzrw1KH, SmallestPackingRoundTripsAndNeverLosesToPackBlock) {
  auto runs = [](size_t n, uint32_t seed) {
    Bytes b;
    Bytes noise = Random(n, seed);
    for (size_t i = 0; b.size() < n; ++i) {
      // Every fifth run is 4095 to 4130 bytes long, on either side of the 4111 (0xFFF + 16) that
      // one run item can hold; the others are 1 to 40.
      size_t count = (i % 5 == 0) ? 4095 + i % 40 : 1 + noise[i % noise.size()] % 40;
      // The value i % 7 changes at each step, so neighbouring runs never merge into a longer one.
      b.insert(b.end(), count, uint8_t(i % 7));
    }
    b.resize(n);
    return b;
  };
  auto far_repeats = [](size_t n, uint32_t seed) {
    // Random bytes leave little to match inside the phrase, so the savings lie 4000 bytes back,
    // within the 4095 that a 12-bit distance can reach.
    Bytes phrase = Random(4000, seed), b;
    while (b.size() < n) b.insert(b.end(), phrase.begin(), phrase.end());
    b.resize(n);
    return b;
  };
  struct Kind {
    const char* name;
    Bytes (*make)(size_t, uint32_t);
    bool shorter;  // than PackBlock's, in a full block
  } kinds[] = {
      {"random", Random, false},
      {"text", TextLike, true},
      {"one byte", [](size_t n, uint32_t) { return Bytes(n, 0x41); }, false},
      {"runs", runs, true},
      {"far repeats", far_repeats, true},
  };
  const size_t sizes[] = {0, 1, 2, 3, 17, 18, 19, 255, 4096, 4111, 4112, kMaxBlockInput - 1, kMaxBlockInput};
  for (const auto& kind : kinds) {
    for (size_t n : sizes) {
      Bytes in = kind.make(n, uint32_t(n) + 7);
      Bytes out(n + lzrw1kh::kPackSlackBytes + kCanaryBytes, kCanary);
      size_t m = PackBlockSmallest(in.data(), out.data(), n);
      // Stricter than for PackBlock: this packer may not touch the slack beyond n + 1 bytes
      // either.
      for (size_t i = n + 1; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary) << kind.name << " " << n << " at " << i;
      out.resize(m);
      EXPECT_LE(m, n + 1) << kind.name << " " << n;
      EXPECT_EQ(Unpack(out), in) << kind.name << " " << n;
      size_t plain = Pack(in).size();
      EXPECT_LE(m, plain) << kind.name << " " << n;
      // Short inputs may leave nothing to gain, and a kind marked false must merely not come out
      // longer.
      if (kind.shorter && n >= kMaxBlockInput - 1) {
        EXPECT_LT(m, plain) << kind.name << " " << n;
      }
    }
  }
}

TEST(Lzrw1KH, IncompressibleFullBlockIsCopied) {
  Bytes in = Random(kMaxBlockInput, 42);
  Bytes stored = Pack(in);
  ASSERT_EQ(stored.size(), kMaxStoredBlock);
  EXPECT_EQ(stored[0], 0x80);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), stored.begin() + 1));
  EXPECT_EQ(Unpack(stored), in);
}

TEST(Lzrw1KH, AnyFlagButCopiedDecodesAsCompressed) {
  // 0x81 and 0xFF have the top bit set and still mean compressed, so the decoder has to compare
  // the whole byte with 0x80 instead of testing one bit.
  for (uint8_t flag : {0x00, 0x40, 0x41, 0x7F, 0x81, 0xFF}) {
    Bytes stored = FromHex("40 10 00 61 62 63 00 3C");
    stored[0] = flag;
    EXPECT_EQ(Unpack(stored), FromText("abcabcabcabcabcabc")) << int(flag);
  }
}

// In 40 40 00 61 00 10 the reference has distance 1 and length 3, so it copies bytes it has just
// written and gives aaaa. Control bits left over when the input ends are ignored, so 40 00 00 61
// is one literal.
TEST(Lzrw1KH, WellFormedEdgesOfTheDecoder) {
  struct Case {
    const char* what;
    Bytes stored;
    Bytes output;
  } cases[] = {
      {"control word alone", FromHex("40 00 00"), Bytes()},
      {"reference to the very first byte", FromHex("40 40 00 61 00 10"), FromText("aaaa")},
      {"full copied block", [] { Bytes b(kMaxStoredBlock, 9); b[0] = 0x80; return b; }(), Bytes(kMaxBlockInput, 9)},
      {"only trailing bits left in the last control word", FromHex("40 00 00 61"), FromText("a")},
      {"runs and literals up to exactly 32783 bytes",
       [] {
         // 7 runs of 4095, one of 4111 and 7 literals; the last control bit is unused.
         Bytes b = FromHex("40 FF 00");
         for (int i = 0; i < 7; ++i) b.insert(b.end(), {0x00, 0x0F, 0xEF, 0x5A});
         b.insert(b.end(), {0x00, 0x0F, 0xFF, 0x5A});
         b.insert(b.end(), 7, 0x5A);
         return b;
       }(),
       Bytes(kMaxBlockInput, 0x5A)},
  };
  for (const auto& c : cases) EXPECT_EQ(Unpack(c.stored), c.output) << c.what;
}

namespace {

// Runs up to 32783 - 288 bytes, then a group of 16 references of 18 bytes
// that fills the output exactly, then what follows.
Bytes FullGroupAtTheEnd(const Bytes& after) {
  // FF 00 covers the 8 runs and 8 literals, so the FF FF after them is the control word of the 16
  // references, which add 288 to 32495 and end at 32783.
  Bytes b = FromHex("40 FF 00");
  for (int i = 0; i < 7; ++i) b.insert(b.end(), {0x00, 0x0F, 0xEF, 0x5A});  // 7 x 4095
  b.insert(b.end(), {0x00, 0x0E, 0xDE, 0x5A});                             // 3822: 32487
  b.insert(b.end(), 8, 0x5A);                                               // 32495
  b.insert(b.end(), {0xFF, 0xFF});
  for (int i = 0; i < 16; ++i) b.insert(b.end(), {0x00, 0x1F});  // distance 1, length 18
  b.insert(b.end(), after.begin(), after.end());
  return b;
}

}  // namespace

TEST(Lzrw1KH, AGroupThatFillsTheOutputExactly) {
  EXPECT_EQ(Unpack(FullGroupAtTheEnd({})), Bytes(kMaxBlockInput, 0x5A));
  // The output is full while input remains, and the first literal of the next group would be byte
  // 32784, so the decoder has to fail rather than stop quietly.
  Bytes more = FromHex("00 00");
  more.insert(more.end(), 60, 0x11);
  EXPECT_EQ(MessageOf([&] { Unpack(FullGroupAtTheEnd(more)); }), "Compressed data is damaged");
}

// The first control word may stand alone, as 40 00 00 does in the test above, but a later one
// needs an item after it: 00 00 at the end, after sixteen literals, is damage.
TEST(Lzrw1KH, DamagedBlocksFailCleanly) {
  auto runs_past_the_end = [] {
    Bytes b = FromHex("40 FF 00");
    for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x00, 0x0F, 0xFF, 0x5A});  // 8 x 4111 > 32783
    return b;
  };
  auto reference_past_the_end = [] {
    Bytes b = FromHex("40 FF C0");
    for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x00, 0x0F, 0xEF, 0x5A});  // 8 x 4095 = 32760
    b.insert(b.end(), {0x00, 0x1F});  // distance 1, length 18: 32778 fits
    b.insert(b.end(), {0x00, 0x1F});  // another 18 does not
    return b;
  };
  auto literals_past_the_end = [] {
    Bytes b = FromHex("40 FF 00");
    for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x00, 0x0F, 0xFF, 0x5A});
    // Drops the eighth run; the next line clears its control bit, so the first group becomes 7
    // runs and 9 literals.
    b.resize(3 + 7 * 4);  // 7 x 4111 = 28777
    b[1] = 0xFE;          // then literals
    b.insert(b.end(), 9, 0x11);
    // After 249 groups the output is at 32770, and the 250th would reach 32786.
    for (int g = 0; g < 260; ++g) {  // groups of 16 literals: 28777 + 9 + 4160 > 32783
      b.insert(b.end(), {0x00, 0x00});
      b.insert(b.end(), 16, 0x22);
    }
    return b;
  };
  auto run_past_the_end_in_a_long_block = [] {
    Bytes b = FromHex("40 FE 00");
    for (int i = 0; i < 7; ++i) b.insert(b.end(), {0x00, 0x0F, 0xEF, 0x5A});  // 7 x 4095 = 28665
    b.insert(b.end(), 9, 0x11);                                              // 28674
    b.insert(b.end(), {0x80, 0x00, 0x00, 0x0F, 0xFF, 0x5A});                 // + 4111 > 32783
    return b;
  };
  // Each case also runs with 200 more bytes, where it fits, so that the
  // decoder's path for groups far from both ends sees it too.
  struct Case {
    const char* what;
    Bytes stored;
    // False for the cut blocks, because the added zeros would supply the very bytes that have to
    // be absent.
    bool padded_too;
  } cases[] = {
      {"stored length 0", Bytes(), false},
      {"stored length 32785", [] { Bytes b(kMaxStoredBlock + 1, 0); b[0] = 0x80; return b; }(), false},
      {"compressed, control word missing", FromHex("40"), false},
      {"compressed, control word cut", FromHex("40 00"), false},
      {"reference before the start", FromHex("40 80 00 00 10"), true},
      {"reference one byte too far back", FromHex("40 40 00 61 00 20"), true},
      {"far reference before the start", FromHex("40 40 00 61 01 00"), true},
      {"reference cut after one byte", FromHex("40 80 00 00"), false},
      {"run cut after three bytes", FromHex("40 80 00 00 00 04"), false},
      {"control word with no item", [] { Bytes b = FromHex("40 00 00"); b.insert(b.end(), 16, 0x61); b.insert(b.end(), {0, 0}); return b; }(), false},
      {"control word cut at the end", [] { Bytes b = FromHex("40 00 00"); b.insert(b.end(), 16, 0x61); b.push_back(0); return b; }(), false},
      {"runs beyond 32783 bytes", runs_past_the_end(), true},
      {"reference beyond 32783 bytes", reference_past_the_end(), true},
      {"literals beyond 32783 bytes", literals_past_the_end(), true},
      {"run beyond 32783 bytes after a long group", run_past_the_end_in_a_long_block(), true},
  };
  for (const auto& c : cases) {
    for (bool padded : {false, true}) {
      if (padded && !c.padded_too) continue;
      Bytes stored = c.stored;
      if (padded) stored.insert(stored.end(), 200, 0);
      std::string what = std::string(c.what) + (padded ? " (padded)" : "");
      try {
        Unpack(stored);
        ADD_FAILURE() << what << ": no exception";
      } catch (const EDamagedData& e) {
        EXPECT_EQ(e.Message(), "Compressed data is damaged") << what;
      } catch (...) {
        ADD_FAILURE() << what << ": not EDamagedData";
      }
    }
  }
}

TEST(Lzrw1KH, HashTableAllocationFailureIsReportedByName) {
  // The table is released first, so that initializing has to allocate and reaches the allocator
  // that throws.
  lzrw1kh::ReleaseHashTable();
  try {
    lzrw1kh::InitializeHashTable([]() -> uint16_t* { throw std::bad_alloc(); });
    FAIL() << "no exception";
  } catch (const ELzrw1KHCompressor& e) {
    EXPECT_EQ(e.Message(), "LZRW1KH : no memory for HASH table");
    EXPECT_STREQ(e.ClassName(), "ELzrw1KHCompressor");
  }
  // A failed allocation must leave no table behind, and a plain call afterwards must still
  // succeed, which also leaves the table in place when the test ends.
  EXPECT_FALSE(lzrw1kh::HashTableAllocated());
  lzrw1kh::InitializeHashTable();
  EXPECT_TRUE(lzrw1kh::HashTableAllocated());
}
