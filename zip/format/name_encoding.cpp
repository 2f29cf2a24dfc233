/*
 * Turns the stored bytes of an entry's name into UTF-8 text. DecodeEntryName tries the readings in
 * a fixed order and returns at the first that holds: the UTF-8 flag, a Unicode Path field whose
 * CRC fits, then a Unix or macOS host with bytes that pass IsUtf8. What is left goes through
 * Cp437ToUtf8, which has a character for each byte value and so accepts any bytes. No state is
 * kept between calls.
 */
#include "zip/format/name_encoding.h"

#include <zlib.h>

#include "zip/format/zip_format.h"

namespace nameencoding {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Three bytes are enough because the codes come from ASCII or the 16-bit entries of kCp437High.
// Byte 0x81 gives U+00FC, written C3 BC; byte 0xB1 gives U+2592, written E2 96 92.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

size_t Utf8SequenceAt(const std::string& bytes, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code, minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;  // a continuation byte, an overlong 2-byte lead (C0, C1), or beyond U+10FFFF
  }
  // Needs at to lie within bytes: beyond the end the unsigned subtraction would wrap and let the
  // loop read outside the string.
  if (bytes.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // Some bad forms pass the lead-byte test and are caught only here: E0 80 80 yields 0, below its
  // minimum 0x800, and ED A0 80 yields the surrogate U+D800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = Utf8SequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Cp437ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  // c is unsigned so that 0xFF picks entry 127; as a signed char it would be negative and count as
  // ASCII.
  for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return out;
}

std::string DecodeEntryName(const std::string& raw, uint16_t flags, uint8_t host, const uint8_t* unicode_path,
                            size_t size) {
  if (flags & zipformat::kUtf8NameFlag) return raw;
  // The five bytes are the version and the CRC. At exactly five the text is empty, and a matching
  // CRC then makes the returned name empty too.
  if (unicode_path && size >= 5 && unicode_path[0] == kUnicodePathVersion) {
    uint32_t crc = uint32_t(unicode_path[1]) | uint32_t(unicode_path[2]) << 8 | uint32_t(unicode_path[3]) << 16 |
                   uint32_t(unicode_path[4]) << 24;
    uint32_t actual = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size())));
    std::string text(reinterpret_cast<const char*>(unicode_path + 5), size - 5);
    if (crc == actual && IsUtf8(text)) return text;
  }
  // The host decides because the bytes alone cannot: C3 BC is U+00FC as UTF-8 but U+251C U+255D in
  // code page 437.
  if ((host == kHostUnix || host == kHostDarwin) && IsUtf8(raw)) return raw;
  return Cp437ToUtf8(raw);
}

}  // namespace nameencoding
