/*
 * Checks, reads and writes UTF-8 one character at a time. SequenceAt does the checking and gives
 * the length that Decode relies on without testing again; IsValid steps through a whole string
 * with it.
 */
#include "zip/format/utf8.h"

namespace utf8 {

size_t SequenceAt(const std::string& bytes, size_t at) {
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
  if (bytes.size() - at < length) return 0;
  // Each continuation byte must look like 10xxxxxx and adds its low six bits to code.
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // The lead byte alone does not rule out F0 80 80 80, which yields 0 and is below its minimum, or
  // F4 90 80 80, which yields 0x110000.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsValid(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = SequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

uint32_t Decode(const std::string& bytes, size_t at, size_t length) {
  // ASCII needs its own path: the mask below would be 0x3F for length 1 and turn 0x41 into 0x01.
  if (length == 1) return static_cast<unsigned char>(bytes[at]);
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
  uint32_t code = static_cast<unsigned char>(bytes[at]) & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
  return code;
}

void Append(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | code >> 18);
    out += char(0x80 | (code >> 12 & 0x3F));
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

}  // namespace utf8
