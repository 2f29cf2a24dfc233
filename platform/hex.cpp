/*
 * Turns bytes into digits by table lookup and digits back into bytes by range checks, where -1 for
 * a character that is no digit makes the whole decoding fail.
 */
#include "platform/hex.h"

namespace hex {

namespace {

int Value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Of(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text(2 * size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

bool Decode(std::string_view text, uint8_t* out) {
  if (text.size() % 2) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = Value(text[i]), low = Value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "a7", high is 10 and low is 7, so the byte is 160 + 7 = 167.
    out[i / 2] = uint8_t(high << 4 | low);
  }
  return true;
}

}  // namespace hex
