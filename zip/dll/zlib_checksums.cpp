// zlib's checksums for the two libraries: deflate (and inflate, were it
// used) names crc32 and adler32 for the gzip and zlib wrappers, which the
// libraries never use (their streams are raw deflate), so defining the two
// here keeps zlib's crc32.o (8 KB of tables) and adler32.o out of the
// libraries. Both compute what zlib's do, should anything call them.
#include <zlib.h>

#include "filestore/crc32.h"

extern "C" {

uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return crc::Update(uint32_t(crc), buf, len);
}

uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
  if (!buf) return 1;
  constexpr uint32_t kBase = 65521;  // the largest prime below 2^16
  // The most bytes summed before a + b could overflow 32 bits.
  constexpr uInt kMaxRun = 5552;
  uint32_t a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  while (len > 0) {
    uInt n = len < kMaxRun ? len : kMaxRun;
    len -= n;
    while (n--) {
      a += *buf++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return uLong(b) << 16 | a;
}

}  // extern "C"
