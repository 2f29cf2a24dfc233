#include "filestore/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/filestore/test_util.h"

using namespace testutil;

namespace {

uint32_t Zlib(uint32_t crc, const uint8_t* p, size_t n) { return uint32_t(crc32(crc, p, uInt(n))); }

}  // namespace

TEST(Crc32, AgreesWithZlibAtEveryEdgeOfTheFolding) {
  Bytes data = Random(70000, 41);
  // Around the lanes (16), the fold (64), the shortest run that folds (256)
  // and the lane and tail loops after it; a run that starts unaligned.
  const size_t lengths[] = {0,   1,   3,   4,   15,  16,  17,  63,  64,  65,  255, 256,
                            257, 271, 272, 273, 319, 320, 321, 335, 336, 1000, 4096, 65536 + 7};
  for (size_t length : lengths) {
    for (size_t offset : {size_t(0), size_t(1), size_t(7), size_t(13)}) {
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        ASSERT_EQ(crc::Update(start, data.data() + offset, length), Zlib(start, data.data() + offset, length))
            << "length " << length << ", offset " << offset << ", from " << std::hex << start;
      }
    }
  }
  // Pieces give the CRC of the whole, whatever the cuts.
  uint32_t whole = Zlib(0, data.data(), data.size());
  for (size_t cut : {size_t(1), size_t(255), size_t(256), size_t(4099), size_t(69999)}) {
    uint32_t pieces = crc::Update(crc::Update(0, data.data(), cut), data.data() + cut, data.size() - cut);
    EXPECT_EQ(pieces, whole) << "cut at " << cut;
  }
  // The sums of the other corner cases the folding could get wrong: all
  // zeros and all ones, where a dropped or doubled lane would still look
  // plausible.
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    Bytes same(5000, fill);
    EXPECT_EQ(crc::Update(0, same.data(), same.size()), Zlib(0, same.data(), same.size())) << int(fill);
  }
}

TEST(Crc32, CombinesTheSumsOfTwoRunsIntoTheSumOfBoth) {
  Bytes data = Random(70000, 43);
  // An empty second run leaves the first's sum; lengths with a single bit set
  // and with many take the squaring down different paths.
  for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(8), size_t(255), size_t(4096), size_t(65535),
                     size_t(69999), size_t(70000)}) {
    uint32_t a = crc::Update(0, data.data(), cut), b = crc::Update(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc::Combine(a, b, data.size() - cut), Zlib(0, data.data(), data.size())) << "cut at " << cut;
    EXPECT_EQ(crc::Combine(a, b, data.size() - cut), uint32_t(crc32_combine(a, b, z_off_t(data.size() - cut))));
  }
  // Past 4 GiB, where a 32-bit length would wrap; zlib takes such a length
  // where its z_off_t has 64 bits (natively).
  const uint64_t huge = (uint64_t(1) << 32) + 12345;
  if (sizeof(z_off_t) >= 8) {
    EXPECT_EQ(crc::Combine(0x89ABCDEFu, 0x01234567u, huge),
              uint32_t(crc32_combine(0x89ABCDEFu, 0x01234567u, z_off_t(huge))));
  }
}
