// Case folding of file names as Windows compares them: each UTF-16 unit of
// the Basic Multilingual Plane through one upper-case table, one character
// to one, nothing else (no normalisation, no locale). The table is this
// program's own (upcase_table.inc, generated from Unicode's simple upper-case
// mappings), so the packer on any system and setup on any Windows or Wine
// fold alike. It maps ς to Σ and ı to I as Unicode does; where a Windows
// volume's own table leaves a pair apart, folding them together only refuses
// an archive that could have been installed, never lets two entries meet
// on one file.
#pragma once

#include <cstdint>
#include <string>

namespace upcase {

// The upper case of code, a character of the plane; others map to themselves.
uint32_t Upper(uint32_t code);

// name with every character folded; bytes that are not UTF-8 stay as they are.
std::string Fold(const std::string& name);

// The number of UTF-16 units the UTF-8 text takes (a byte that is not UTF-8
// counts as one).
size_t Utf16Length(const std::string& text);

}  // namespace upcase
