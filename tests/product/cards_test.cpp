// The ".kiv" card index format: reading, writing and what survives a round
// trip.
#include "product/cards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kiv::Card;

const std::string kMark = "\xEF\xBB\xBF";  // UTF-8 byte order mark

std::vector<std::string> Texts(const std::vector<Card>& cards) {
  std::vector<std::string> texts;
  for (const Card& c : cards) texts.push_back(c.text);
  return texts;
}

TEST(CardIndex, ParsesParagraphsAsCards) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> cards;
  };
  // Lines that are empty or hold only spaces and tabs separate cards, and the lines of a card are
  // joined with CR LF whatever ended them in the file. A dot at the start of a line is an escape
  // and is dropped: "." becomes an empty line inside the card, "..dot" becomes ".dot", and ".  "
  // becomes two spaces. The byte order mark is skipped once, so a second one is text.
  const Case cases[] = {
      {"empty file", "", {}},
      {"only blank lines", "\n \r\n\t\n", {}},
      {"one card without final line end", "Title\nline", {"Title\r\nline"}},
      {"LF ends", "A\na1\n\nB\nb1\nb2\n", {"A\r\na1", "B\r\nb1\r\nb2"}},
      {"CR LF ends", "A\r\na1\r\n\r\nB\r\n", {"A\r\na1", "B"}},
      {"lone CR ends", "A\ra1\r\rB", {"A\r\na1", "B"}},
      {"several blank lines and blanks with spaces", "\n\nA\n  \n\t\n\nB\n\n\n", {"A", "B"}},
      {"escaped blank line and dots", "A\n.\n..dot\n.  \n", {"A\r\n\r\n.dot\r\n  "}},
      {"escaped title", ".\nbody", {"\r\nbody"}},
      {"lines keep leading spaces", "A\n  indented\n\tTab", {"A\r\n  indented\r\n\tTab"}},
      {"byte order mark skipped", kMark + "A\n\nB", {"A", "B"}},
      {"byte order mark only", kMark, {}},
      {"a second mark is text", kMark + kMark, {kMark}},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(kiv::ParseIndex(c.data)), c.cards) << c.name;
}

TEST(CardIndex, WritesCardsWithCrLfAndBlankLinesBetween) {
  // The lone LF in the third card is written as CR LF too. The blank line goes between cards only,
  // not after the last.
  std::vector<Card> cards = {{"First\r\nline one"}, {"Second"}, {"Third\nbody"}};
  EXPECT_EQ(kiv::SerializeIndex(cards), "First\r\nline one\r\n\r\nSecond\r\n\r\nThird\r\nbody\r\n");
  EXPECT_EQ(kiv::SerializeIndex({}), "");
}

TEST(CardIndex, EscapesWhatWouldOtherwiseChangeTheCards) {
  // A line that is blank or begins with a dot gets a dot put before it. Without that, the blank
  // lines would split the first card in three, and the empty second card would vanish between its
  // separators.
  std::vector<Card> cards = {{"Title\r\n\r\nafter a blank line\r\n.starts with a dot\r\n   \r\nend"}, {""}, {"."}};
  std::string file = kiv::SerializeIndex(cards);
  EXPECT_EQ(file, "Title\r\n.\r\nafter a blank line\r\n..starts with a dot\r\n.   \r\nend\r\n\r\n.\r\n\r\n..\r\n");
  EXPECT_EQ(kiv::ParseIndex(file), cards);
}

TEST(CardIndex, RoundTripKeepsAnyCardTextExceptTrailingBlankLines) {
  const std::vector<std::string> texts = {
      "plain", "", "\r\n\r\nleading blank lines", ". dot", "..", "a\r\n.\r\nb", " \t", "x\r\n \r\ny", "\tTabbed title",
  };
  std::vector<Card> cards;
  for (const std::string& t : texts) cards.push_back({t});
  std::vector<Card> back = kiv::ParseIndex(kiv::SerializeIndex(cards));
  // Stops the test here if cards were lost or split, as the loop below indexes both lists by the
  // same number.
  ASSERT_EQ(back.size(), cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i)
    EXPECT_EQ(back[i].text, kiv::NormalizeCardText(cards[i].text)) << "card " << i;
  // Trailing blank lines are the only thing dropped.
  EXPECT_EQ(kiv::ParseIndex(kiv::SerializeIndex({{"T\r\nbody\r\n\r\n  \r\n"}})), (std::vector<Card>{{"T\r\nbody"}}));
}

TEST(CardIndex, NormalizesTypedText) {
  // All three kinds of line end become CR LF, and blank lines at the end are dropped, including
  // the one holding a space. Blank lines at the start stay, as the last case shows.
  EXPECT_EQ(kiv::NormalizeCardText("a\nb\rc\r\nd\r\n\r\n \n"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(kiv::NormalizeCardText("\r\n\r\n"), "");
  EXPECT_EQ(kiv::NormalizeCardText("\nx"), "\r\nx");
}

TEST(CardIndex, TellsUtf8FromOlderFilesInTheAnsiCodePage) {
  struct Case {
    const char* name;
    std::string data;
    bool utf8;
  };
  // One malformed sequence makes the whole text count as not UTF-8. The overlong forms both spell
  // 0x2F in more bytes than it needs, ED A0 80 would be U+D800, and F4 90 80 80 would be 0x110000,
  // one past the highest code point.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "Title\r\nbody", true},
      {"Cyrillic and CJK", "Карточки 日本", true},
      {"four-byte form, highest code point", "\xF0\x9F\x93\x87 \xF4\x8F\xBF\xBF", true},
      {"Windows-1252 e acute", "Caf\xE9", false},
      {"Windows-1252 before ASCII", "\xE9t\xE9", false},
      {"sequence cut at the end", "\xD0", false},
      {"three-byte form cut short", "\xE6\x97", false},
      {"stray continuation byte", "a\x80z", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte form", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::IsUtf8(c.data), c.utf8) << c.name;
}

TEST(CardIndex, TitlesAreTheFirstLine) {
  EXPECT_EQ(kiv::Title({"Shopping\r\nmilk"}), "Shopping");
  EXPECT_EQ(kiv::Title({""}), "");
  // DisplayTitle also trims spaces and tabs, and falls back to a fixed text when the first line
  // has nothing else, even if the card has a body.
  EXPECT_EQ(kiv::DisplayTitle({"  Shopping \t\r\nmilk"}), "Shopping");
  EXPECT_EQ(kiv::DisplayTitle({"   \r\nbody only"}), "(untitled card)");
  EXPECT_EQ(kiv::DisplayTitle({""}), "(untitled card)");
}

}  // namespace
