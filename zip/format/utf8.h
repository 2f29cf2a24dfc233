// Well-formed UTF-8, which every name and message of the zip code is: no
// stray continuation bytes, no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf8 {

bool IsValid(const std::string& bytes);

// The length of the well-formed UTF-8 sequence at bytes[at], 0 when there is none.
size_t SequenceAt(const std::string& bytes, size_t at);

// The code point of the well-formed sequence of length bytes at bytes[at]
// (a length SequenceAt gave).
uint32_t Decode(const std::string& bytes, size_t at, size_t length);

// Appends code (at most U+10FFFF, no surrogate) as UTF-8.
void Append(std::string& out, uint32_t code);

}  // namespace utf8
