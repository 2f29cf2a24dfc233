// SHA-256 against FIPS 180-4's examples and the padding boundaries, fed whole
// and in pieces.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string HexOf(const std::string& text) { return Sha256::Hex(Sha256::Of(text.data(), text.size())); }

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the length fits the last block, just misses it, a whole block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  // Padding adds one marker byte and an 8-byte length. 55 + 1 + 8 is exactly one 64-byte block, 56
  // bytes come to 65 and spill into a second, and 64 bytes leave all the padding to a block of its
  // own.
  for (const Case& c : cases) EXPECT_EQ(HexOf(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, PiecesOfAnySizeGiveTheWholeDigest) {
  std::string data;
  // As 7 is odd, the byte values repeat only after 256 steps, so neighbouring 64-byte blocks
  // differ.
  for (int i = 0; i < 1000; ++i) data += char(i * 7 + 3);
  Sha256::Digest whole = Sha256::Of(data.data(), data.size());
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 999u}) {
    Sha256 sum;
    // The last piece is cut to what remains: pieces of 63 cover 945 bytes in 15 steps and leave
    // 55.
    for (std::size_t at = 0; at < data.size(); at += piece) sum.Update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(sum.Finish(), whole) << piece;
  }
}

TEST(Sha256, HexComesBack) {
  Sha256::Digest digest = Sha256::Of("abc", 3), back{};
  ASSERT_TRUE(Sha256::FromHex(Sha256::Hex(digest), back));
  EXPECT_EQ(back, digest);
  std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  ASSERT_TRUE(Sha256::FromHex(upper, back));
  EXPECT_EQ(back, digest);
  // 63 digits are too few; the next check has the full 64 characters, but one is no hex digit.
  EXPECT_FALSE(Sha256::FromHex(upper.substr(1), back));
  EXPECT_FALSE(Sha256::FromHex("g" + upper.substr(1), back));
}

}  // namespace
