// Reading and writing the ".kiv" card index format described in cards.h.
#include "product/cards.h"

namespace kiv {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kEscape = '.';
constexpr std::string_view kUntitled = "(untitled card)";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Splits at CR LF, LF and lone CR. A text ending in a line end has no extra
// empty line after it; an empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// The card's lines without the blank ones at its end.
std::vector<std::string_view> CardLines(std::string_view text) {
  std::vector<std::string_view> lines = SplitLines(text);
  while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();
  return lines;
}

std::string JoinLines(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += kLineEnd;
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string Title(const Card& card) {
  std::size_t end = card.text.find_first_of("\r\n");
  return card.text.substr(0, end);
}

std::string DisplayTitle(const Card& card) {
  std::string title = Title(card);
  std::size_t first = title.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string(kUntitled);
  std::size_t last = title.find_last_not_of(" \t");
  return title.substr(first, last - first + 1);
}

std::string NormalizeCardText(std::string_view text) {
  // Text typed into an empty card may start with blank lines; they are the
  // card's own (the escape keeps them), only trailing ones go.
  return JoinLines(CardLines(text));
}

bool IsUtf8(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size()) {
    unsigned char lead = static_cast<unsigned char>(data[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The second byte's range excludes overlong forms, surrogates and code
    // points above U+10FFFF; the later ones are plain continuation bytes.
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (data.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char c = static_cast<unsigned char>(data[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

std::vector<Card> ParseIndex(std::string_view data) {
  if (data.substr(0, kByteOrderMark.size()) == kByteOrderMark) data.remove_prefix(kByteOrderMark.size());
  std::vector<Card> cards;
  std::vector<std::string_view> current;
  auto finish = [&] {
    if (!current.empty()) cards.push_back(Card{JoinLines(current)});
    current.clear();
  };
  for (std::string_view line : SplitLines(data)) {
    if (IsBlank(line)) {
      finish();
      continue;
    }
    if (line.front() == kEscape) line.remove_prefix(1);
    current.push_back(line);
  }
  finish();
  return cards;
}

std::string SerializeIndex(const std::vector<Card>& cards) {
  std::string out;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i) out += kLineEnd;
    std::vector<std::string_view> lines = CardLines(cards[i].text);
    // An empty card still needs one line, or it would vanish on reading.
    if (lines.empty()) lines.push_back(std::string_view());
    for (std::string_view line : lines) {
      if (IsBlank(line) || line.front() == kEscape) out += kEscape;
      out += line;
      out += kLineEnd;
    }
  }
  return out;
}

}  // namespace kiv
