// The ".kiv" card index: a plain-text file holding one card per paragraph.
//
// File format (bytes in the system code page, no header):
// - Cards are separated by one or more blank lines; a blank line is empty or
//   holds only spaces and tabs. Blank lines before the first card and after
//   the last one are ignored.
// - The first line of a card is its title, the other lines are its text.
// - Line ends may be CR LF, LF or a lone CR when reading; writing uses CR LF,
//   with one blank line between cards and a line end after the last line.
// - Escape: inside a card, a line that begins with "." has that first dot
//   removed when read. The writer puts a "." before every line that would
//   otherwise be blank or begin with a dot, so any card text survives a save
//   and a reload exactly (a blank line inside a card is written as ".").
// - Blank lines at the end of a card's text are not kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// One card. Its text uses CR LF between lines, as a Windows edit box holds
// it; the first line is the title.
struct Card {
  std::string text;
  bool operator==(const Card& other) const { return text == other.text; }
};

// The first line of the card's text (without its line end).
std::string Title(const Card& card);

// The title as a list shows it: surrounding spaces and tabs removed, and
// "(untitled card)" when nothing is left.
std::string DisplayTitle(const Card& card);

// Brings a text typed by the user into card form: every line end (CR LF, LF,
// lone CR) becomes CR LF and blank lines at the end are dropped.
std::string NormalizeCardText(std::string_view text);

// Reads a whole file's contents. Never fails: any byte sequence is an index
// (an empty or blank file is an index without cards).
std::vector<Card> ParseIndex(std::string_view data);

// Writes the cards in file form. Cards are normalised first, so
// ParseIndex(SerializeIndex(cards)) gives back the normalised cards. An
// empty list gives an empty file.
std::string SerializeIndex(const std::vector<Card>& cards);

}  // namespace kiv
