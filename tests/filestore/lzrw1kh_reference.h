// A plain, byte-at-a-time LZRW1-KH compressor written straight from the
// format's steps, with its own hash table. The tests and the round-trip fuzzer
// hold the fast PackBlock to it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzrw1kh_reference {

// Packs n bytes greedily: at each position a run of 16 or more equal bytes wins, then a match of 3
// to 18 bytes found through the hash table, then a literal. Each item adds one bit to a control
// word, whose place z is reserved before its items and filled in once they are known. If the
// packed form passes n bytes, the block becomes flag 0x80 and a plain copy, so the result never
// exceeds n + 1 bytes.
inline std::vector<uint8_t> Pack(const uint8_t* in, size_t n) {
  std::vector<uint16_t> hash(4096, 0xFFFF);
  std::vector<uint8_t> out(n + 6, 0);
  auto byte_at = [&](size_t i) -> uint32_t { return i < n ? in[i] : 0; };
  out[0] = 0x40;
  size_t x = 0, y = 3, z = 1;
  unsigned bits = 0;
  uint16_t control = 0;
  while (x < n && y <= n) {
    if (bits > 15) {
      out[z] = uint8_t(control >> 8);
      out[z + 1] = uint8_t(control);
      z = y;
      y += 2;
      bits = 0;
    }
    size_t count = 1;
    while (x + count < n && in[x + count] == in[x] && count < 4095) ++count;
    if (count >= 16) {
      out[y] = 0;
      out[y + 1] = uint8_t((count - 16) >> 8);
      out[y + 2] = uint8_t(count - 16);
      out[y + 3] = in[x];
      y += 4;
      x += count;
      control = uint16_t(control * 2 + 1);
    } else {
      uint32_t v = (((byte_at(x) * 16) ^ byte_at(x + 1)) * 16) ^ byte_at(x + 2);
      uint32_t slot_index = ((v * 40543u) >> 4) & 0xFFF;
      uint16_t slot = hash[slot_index];
      size_t length = 0;
      // The slot is read as signed, so positions from 32768 on turn negative and fail the distance
      // test: 32773 - (32770 - 65536) is 65539.
      if (slot != 0xFFFF && int32_t(x) - int32_t(int16_t(slot)) < 4096) {
        while (length < 18 && x + length < n && in[x + length] == in[slot + length]) ++length;
      }
      hash[slot_index] = uint16_t(x);
      if (length >= 3) {
        uint16_t value = uint16_t((x - slot) * 16 + (length - 3));
        out[y] = uint8_t(value >> 8);
        out[y + 1] = uint8_t(value);
        y += 2;
        x += length;
        control = uint16_t(control * 2 + 1);
      } else {
        out[y++] = in[x++];
        control = uint16_t(control * 2);
      }
    }
    ++bits;
  }
  control = uint16_t(control << (16 - bits));
  out[z] = uint8_t(control >> 8);
  out[z + 1] = uint8_t(control);
  if (y > n) {
    out[0] = 0x80;
    for (size_t i = 0; i < n; ++i) out[1 + i] = in[i];
    y = n + 1;
  }
  out.resize(y);
  return out;
}

}  // namespace lzrw1kh_reference
