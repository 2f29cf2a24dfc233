/*
 * Checks the packed stream format by packing generated bytes in memory, taking the result apart by
 * hand and unpacking it again. The layout it pins is a 6-byte signature, a 4-byte little-endian
 * total, then blocks that each have a 4-byte stored length before their data. PackToBytes makes
 * the streams, Blocks walks and measures them, and Unpack turns a failure into its message so that
 * one comparison covers both outcomes. The later tests cut or overwrite known offsets in good
 * streams and name the error expected.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filestore/FileSrc.h"
#include "filestore/LZRW1KH.h"
#include "tests/filestore/test_util.h"

using namespace testutil;
using lzrw1kh::kMaxBlockInput;

namespace {

Bytes PackToBytes(const Bytes& in) {
  TMemoryStream source(in), dest;
  TCompressStream().PackStream(source, dest, int64_t(in.size()));
  return dest.Bytes();
}

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not shift
// into an int's sign bit. The bytes 0A 00 00 00 give 10. The caller must have four bytes from at.
int32_t Int32At(const Bytes& b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// Writes the low byte first, the inverse of Int32At: -5 is stored as FB FF FF FF.
void PutInt32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

struct Block {
  size_t stored;
  size_t output;
  uint8_t flag;
};

// Walks the stream's blocks, checking the signature and the total.
std::vector<Block> Blocks(const Bytes& s) {
  EXPECT_EQ(std::string(s.begin(), s.begin() + 6), "PMCS10");
  EXPECT_EQ(Int32At(s, 6), int32_t(s.size() - 10)) << "total is the stream's length minus 10";
  std::vector<Block> blocks;
  Bytes out(kMaxBlockInput);
  // A block at 10 with length 100 takes 4 + 100 bytes, so the next starts at 114. The walk takes
  // lengths as they stand, so s must be a whole, undamaged stream.
  for (size_t at = 10; at < s.size();) {
    size_t length = size_t(Int32At(s, at));
    blocks.push_back({length, UnpackBlock(s.data() + at + 4, out.data(), length), s[at + 4]});
    at += 4 + length;
  }
  return blocks;
}

// Unpacks into dest; returns the failure's message, or "".
std::string Unpack(const Bytes& stream, TMemoryStream& dest) {
  TMemoryStream source(stream);
  return MessageOf([&] { TCompressStream().UnpackStream(source, dest); });
}

}  // namespace

TEST(CompressStream, BlocksHold32783InputBytesAndTheTotalCoversThem) {
  Bytes in = TextLike(2 * kMaxBlockInput + 1000, 7);
  Bytes s = PackToBytes(in);
  std::vector<Block> blocks = Blocks(s);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].output, kMaxBlockInput);
  EXPECT_EQ(blocks[1].output, kMaxBlockInput);
  EXPECT_EQ(blocks[2].output, 1000u);
  // The copied form costs one flag byte over its input, which caps how far a block can grow.
  for (const auto& b : blocks) EXPECT_LE(b.stored, b.output + 1);
  TMemoryStream dest;
  EXPECT_EQ(Unpack(s, dest), "");
  EXPECT_EQ(dest.Bytes(), in);
}

TEST(CompressStream, EdgeSizesRoundTrip) {
  struct Case {
    const char* what;
    Bytes in;
    size_t blocks;
  } cases[] = {
      {"empty", Bytes(), 0},
      {"one byte", Bytes{1}, 1},
      {"one block less one", TextLike(kMaxBlockInput - 1, 3), 1},
      {"one block", TextLike(kMaxBlockInput, 3), 1},
      {"one block and one", TextLike(kMaxBlockInput + 1, 3), 2},
      {"incompressible, two blocks", Random(kMaxBlockInput + 5, 3), 2},
  };
  for (const auto& c : cases) {
    Bytes s = PackToBytes(c.in);
    EXPECT_EQ(Blocks(s).size(), c.blocks) << c.what;
    TMemoryStream dest;
    EXPECT_EQ(Unpack(s, dest), "") << c.what;
    EXPECT_EQ(dest.Bytes(), c.in) << c.what;
  }
  // The explicit length 10 keeps the four zero bytes; a plain C string would end at the first of
  // them.
  EXPECT_EQ(PackToBytes(Bytes()), FromText(std::string("PMCS10\0\0\0\0", 10)));
}

TEST(CompressStream, IncompressibleBlockIsCopiedOneByteLonger) {
  Bytes in = Random(kMaxBlockInput, 9);
  Bytes s = PackToBytes(in);
  std::vector<Block> blocks = Blocks(s);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].stored, kMaxBlockInput + 1);
  EXPECT_EQ(blocks[0].flag, 0x80);
  EXPECT_EQ(s.size(), 10 + 4 + kMaxBlockInput + 1);
}

TEST(CompressStream, PacksOnlyTheGivenCountAndAppends) {
  Bytes in = TextLike(50000, 5);
  TMemoryStream source(in), dest;
  dest.WriteBuffer("head", 4);
  TCompressStream().PackStream(source, dest, 40000);
  EXPECT_EQ(source.Position(), 40000);
  Bytes s(dest.Bytes().begin() + 4, dest.Bytes().end());
  // Four bytes stood in dest before the stream, so the total has to be placed relative to the
  // stream's start, not at dest's own offset 6.
  EXPECT_EQ(Int32At(s, 6), int32_t(s.size() - 10));
  TMemoryStream out;
  EXPECT_EQ(Unpack(s, out), "");
  EXPECT_EQ(out.Bytes(), Bytes(in.begin(), in.begin() + 40000));
}

TEST(CompressStream, WrongSignatureWritesNothing) {
  Bytes s = PackToBytes(TextLike(1000, 1));
  for (size_t i = 0; i < 6; ++i) {
    Bytes bad = s;
    // Flipping this bit turns 'P' into 'p', so the match must be exact at each position, case
    // included.
    bad[i] ^= 0x20;
    TMemoryStream dest;
    EXPECT_EQ(Unpack(bad, dest), "Wrong file type");
    EXPECT_EQ(dest.Size(), 0);
  }
}

TEST(CompressStream, TruncatedStreamKeepsTheBlocksAlreadyWritten) {
  Bytes in = TextLike(3 * kMaxBlockInput, 11);
  Bytes s = PackToBytes(in);
  std::vector<Block> blocks = Blocks(s);
  size_t second_block_end = 10 + 4 + blocks[0].stored + 4 + blocks[1].stored;
  struct Case {
    size_t cut;
    size_t kept;
  } cases[] = {
      {3, 0},                                     // in the signature
      {8, 0},                                     // in the total
      {12, 0},                                    // in the first length
      {10 + 4 + blocks[0].stored - 1, 0},         // one byte short of the first block
      {10 + 4 + blocks[0].stored, kMaxBlockInput},  // before the second length
      {second_block_end + 2, 2 * kMaxBlockInput},
      {s.size() - 1, 2 * kMaxBlockInput},
  };
  for (const auto& c : cases) {
    TMemoryStream dest;
    // Only blocks that were complete before the cut may reach dest; a partial block adds nothing.
    EXPECT_EQ(Unpack(Bytes(s.begin(), s.begin() + c.cut), dest), "Stream read error") << c.cut;
    EXPECT_EQ(dest.Bytes(), Bytes(in.begin(), in.begin() + c.kept)) << c.cut;
  }
}

TEST(CompressStream, DamagedLengthsAndTotalsAreRefused) {
  Bytes two = PackToBytes(TextLike(kMaxBlockInput + 100, 2));
  std::vector<Block> blocks = Blocks(two);
  size_t second_length_at = 10 + 4 + blocks[0].stored;
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  } cases[] = {
      {"negative total", 6, -1},
      {"total smaller than the first block", 6, int32_t(4 + blocks[0].stored - 1)},
      {"total ends inside the second block", 6, int32_t(two.size() - 10 - 1)},
      {"total ends between a length and its block", 6, int32_t(4 + blocks[0].stored + 2)},
      {"stored length 0", 10, 0},
      {"stored length negative", 10, -5},
      {"stored length 32785", 10, int32_t(kMaxBlockInput + 2)},
      {"stored length past the total", second_length_at, int32_t(blocks[1].stored + 1)},
  };
  for (const auto& c : cases) {
    Bytes bad = two;
    PutInt32(bad, c.at, c.value);
    TMemoryStream dest;
    EXPECT_EQ(Unpack(bad, dest), "Compressed data is damaged") << c.what;
  }
  // A total larger than the blocks: the stream runs out.
  Bytes longer = two;
  // The true total is the size minus 10, so this one promises 10 bytes more than there are.
  PutInt32(longer, 6, int32_t(two.size()));
  TMemoryStream dest;
  EXPECT_EQ(Unpack(longer, dest), "Stream read error");
  // Damaged block contents.
  Bytes bad_block = PackToBytes(FromText("abcabcabcabcabcabc"));
  ASSERT_EQ(bad_block.size(), 10 + 4 + 8u);
  // Index 14 is the block's flag byte, so 14 + 7 is the last of its 8 bytes. A copy from 7 back
  // with only 3 bytes out would start 4 bytes before the output.
  bad_block[14 + 7] = 0x7C;  // distance 7 at output position 3
  TMemoryStream dest2;
  EXPECT_EQ(Unpack(bad_block, dest2), "Compressed data is damaged");
}
