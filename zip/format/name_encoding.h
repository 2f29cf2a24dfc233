// How the bytes of an entry's name become UTF-8 text. The zip format names an
// entry in code page 437 unless general-purpose bit 11 says UTF-8; Info-ZIP
// adds the UTF-8 form of a code-page name in a Unicode Path extra field
// (id 0x7075: version 1, the CRC-32 of the header's name bytes, the UTF-8
// name), which counts only while its CRC matches those bytes, so that a tool
// that renamed the entry without updating the field is not misread. Info-ZIP
// zip on a UTF-8 system writes neither: it stores the system's UTF-8 bytes
// and says only that the entry was made on Unix. Such names are taken as the
// UTF-8 they are; code page 437 stays the reading of everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/format/utf8.h"

namespace nameencoding {

constexpr uint16_t kUnicodePathExtraId = 0x7075;
constexpr uint8_t kUnicodePathVersion = 1;

// Code page 437 to UTF-8, all 256 byte values (0x00-0x7F as ASCII, 0x81 is
// U+00FC "u with diaeresis", 0xFF is U+00A0 no-break space).
std::string Cp437ToUtf8(const std::string& bytes);

// Hosts of the directory record's "version made by" (its high byte).
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostDarwin = 19;

// The entry's name as UTF-8: raw as it is when flags has bit 11 (a flagged
// name that is not UTF-8 stays as its bytes, which the name rules refuse);
// else the Unicode Path field's text when unicode_path (the field's data, may
// be null) is version 1, its CRC matches raw and its text is UTF-8; else raw
// as it is when the entry was made on Unix or macOS (host) and raw is UTF-8;
// else raw decoded from code page 437.
std::string DecodeEntryName(const std::string& raw, uint16_t flags, uint8_t host, const uint8_t* unicode_path,
                            size_t size);

}  // namespace nameencoding
