// Hexadecimal digits for the install list's digests and the journal's bytes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/hex.h"

TEST(Hex, EveryByteValueComesBackFromItsDigits) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += char(b);
  std::string digits = hex::Of(bytes);
  EXPECT_EQ("00010203", digits.substr(0, 8));
  EXPECT_EQ("fdfeff", digits.substr(digits.size() - 6));
  std::vector<uint8_t> back(bytes.size());
  ASSERT_TRUE(hex::Decode(digits, back.data()));
  EXPECT_EQ(bytes, std::string(back.begin(), back.end()));
}

TEST(Hex, DecodesEitherCaseAndRefusesWhatSpellsNoBytes) {
  struct Case {
    const char* text;
    bool decodes;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", true, {}},
      {"00ff7A", true, {0x00, 0xff, 0x7a}},
      {"0", false, {}},     // half a byte
      {"abc", false, {}},   // likewise, after a whole one
      {"0g", false, {}},    // not a digit
      {" 1", false, {}},    // padding is not a digit either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view text(c.text);
    std::vector<uint8_t> out(text.size() / 2);
    ASSERT_EQ(c.decodes, hex::Decode(text, out.data()));
    if (c.decodes) {
      EXPECT_EQ(c.bytes, out);
    }
  }
}
