// Well-formed UTF-8, which every name and message of the zip code is: no
// stray continuation bytes, no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>

namespace utf8 {

bool IsValid(const std::string& bytes);

// The length of the well-formed UTF-8 sequence at bytes[at], 0 when there is none.
size_t SequenceAt(const std::string& bytes, size_t at);

}  // namespace utf8
