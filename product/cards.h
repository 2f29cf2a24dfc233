// The ".kiv" card index: a plain-text file holding one card per paragraph.
//
// File format (UTF-8 text, no header):
// - Written as UTF-8 without a byte order mark. A file that is valid UTF-8 is
//   read as UTF-8, a leading byte order mark skipped; a file that is not was
//   written in the system's ANSI code page (as earlier versions wrote every
//   file) and is read in that code page, which the viewer converts from.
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

// The bytes are well-formed UTF-8: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view data);

// Reads a whole file's contents, already UTF-8 (see IsUtf8 for files that
// are not). Never fails: any byte sequence is an index (an empty or blank
// file is an index without cards). A leading byte order mark is skipped.
std::vector<Card> ParseIndex(std::string_view data);

// Writes the cards in file form. Cards are normalised first, so
// ParseIndex(SerializeIndex(cards)) gives back the normalised cards. An
// empty list gives an empty file.
std::string SerializeIndex(const std::vector<Card>& cards);

}  // namespace kiv
