// CRC-32 by carry-less multiplication where the processor has it, by tables
// elsewhere (crc32.h).
//
// The arithmetic. Sixteen bytes loaded little-endian into a 128-bit lane
// stand, bits reflected, for a polynomial A of degree below 128: bit i of
// the lane is the coefficient of x^(127-i). Its low half L holds the higher
// powers, so A = L x^64 + H. Moving A on by d bits (past the data that
// follows it) is A x^d = L x^(64+d) + H x^d, which mod P is L (x^(64+d) mod P)
// + H (x^d mod P), each product short enough to fit the lane again. A
// carry-less product of two reflected 64-bit halves comes out one place
// lower than the lane's own order (a 127-bit product), so each constant is
// taken one power lower: x^(63+d) and x^(d-1) mod P, reflected into the
// upper half of a 64-bit operand. The lanes are XORed into the data that
// follows them; what remains at the end is a 16-byte message with the same
// remainder as all the data folded into it, and the table CRC of it is the
// CRC of that data. The starting register is XORed into the first four bytes.
//
// The tables: eight bytes at a time (slicing by eight), table k giving the
// register's change for a byte followed by k zero bytes. They are computed
// at first use into zero-initialised storage rather than carried in the
// program as 8 KB of constants.
#include "filestore/crc32.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define KQ_CRC_FOLDING 1
#endif

namespace crc {
namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320;
constexpr int kSlices = 8;

struct Tables {
  uint32_t t[kSlices][256];
};

// Made by the first thread that needs them. Not a function-local static:
// its thread-safe guard would bring the C++ runtime's locking code into
// every program that checks a CRC.
Tables tables;
enum : int { kUnmade, kMaking, kMade };
std::atomic<int> tables_state{kUnmade};

void MakeTables(Tables& out) {
  auto& t = out.t;
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int bit = 0; bit < 8; ++bit) r = r & 1 ? (r >> 1) ^ kReflectedPolynomial : r >> 1;
    t[0][b] = r;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < kSlices; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
}

const Tables& ReadyTables() {
  if (tables_state.load(std::memory_order_acquire) != kMade) {
    int expected = kUnmade;
    if (tables_state.compare_exchange_strong(expected, kMaking, std::memory_order_acquire)) {
      MakeTables(tables);
      tables_state.store(kMade, std::memory_order_release);
    }
    // Else another thread is making them, which takes microseconds.
    while (tables_state.load(std::memory_order_acquire) != kMade) continue;
  }
  return tables;
}

// The register goes in and comes out uninverted.
uint32_t TableUpdate(uint32_t r, const uint8_t* p, size_t length) {
  const auto& t = ReadyTables().t;
  constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  for (; kLittleEndian && length >= kSlices; p += kSlices, length -= kSlices) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= r;  // the first byte is the low one
    r = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; length > 0; ++p, --length) r = (r >> 8) ^ t[0][(r ^ *p) & 0xFF];
  return r;
}

#if KQ_CRC_FOLDING

constexpr uint64_t kPolynomial = 0x104C11DB7;  // with its x^32 term
constexpr size_t kLaneBytes = 16;
constexpr size_t kFoldBytes = 4 * kLaneBytes;
// Below this, setting up the lanes costs more than it saves.
constexpr size_t kMinFoldingBytes = 256;

constexpr uint32_t XPowerMod(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t(1) << 32)) r ^= kPolynomial;
  }
  return uint32_t(r);
}

constexpr uint32_t Reflect(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (uint32_t(1) << i)) r |= uint32_t(1) << (31 - i);
  return r;
}

// The operand that multiplies a lane half by x^n mod P.
constexpr uint64_t Constant(unsigned n) { return uint64_t(Reflect(XPowerMod(n))) << 32; }

constexpr unsigned kFoldBits = 8 * kFoldBytes, kLaneBits = 8 * kLaneBytes;
constexpr uint64_t kFoldLow = Constant(63 + kFoldBits), kFoldHigh = Constant(kFoldBits - 1);
constexpr uint64_t kLaneLow = Constant(63 + kLaneBits), kLaneHigh = Constant(kLaneBits - 1);

bool HasCarrylessMultiply() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) && (d & bit_SSE2);
}

// Asked once; threads that ask at the same time get the same answer.
enum : int { kUnasked, kWithout, kWith };
std::atomic<int> carryless{kUnasked};

bool Folding() {
  int known = carryless.load(std::memory_order_relaxed);
  if (known == kUnasked) {
    known = HasCarrylessMultiply() ? kWith : kWithout;
    carryless.store(known, std::memory_order_relaxed);
  }
  return known == kWith;
}

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("sse2,pclmul"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// length >= kFoldBytes.
__attribute__((target("sse2,pclmul"))) uint32_t Folded(uint32_t crc, const uint8_t* p, size_t length) {
  const __m128i fold = _mm_set_epi64x(int64_t(kFoldHigh), int64_t(kFoldLow));
  const __m128i lane = _mm_set_epi64x(int64_t(kLaneHigh), int64_t(kLaneLow));
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(~crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += kFoldBytes;
  length -= kFoldBytes;
  for (; length >= kFoldBytes; p += kFoldBytes, length -= kFoldBytes) {
    x0 = Fold(x0, fold, Load(p));
    x1 = Fold(x1, fold, Load(p + 16));
    x2 = Fold(x2, fold, Load(p + 32));
    x3 = Fold(x3, fold, Load(p + 48));
  }
  __m128i x = Fold(Fold(Fold(x0, lane, x1), lane, x2), lane, x3);
  for (; length >= kLaneBytes; p += kLaneBytes, length -= kLaneBytes) x = Fold(x, lane, Load(p));
  alignas(16) uint8_t rest[kLaneBytes];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  // The register is zero before the folded message.
  return ~TableUpdate(TableUpdate(0, rest, kLaneBytes), p, length);
}

#endif

// a * b mod P, both reflected (bit 31 the coefficient of x^0).
uint32_t MultiplyMod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = uint32_t(1) << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = b & 1 ? (b >> 1) ^ kReflectedPolynomial : b >> 1;
  }
  return product;
}

}  // namespace

uint32_t Combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  // crc(a + b) = crc(a) x^(8 length_b) + crc(b) mod P, the inversions before
  // and after cancelling out. x^(8 length_b) comes from squaring x^8 by the
  // bits of the length.
  uint32_t power = uint32_t(1) << 31;   // x^0
  uint32_t square = uint32_t(1) << 23;  // x^8
  for (; length_b != 0; length_b >>= 1) {
    if (length_b & 1) power = MultiplyMod(power, square);
    square = MultiplyMod(square, square);
  }
  return MultiplyMod(power, crc_a) ^ crc_b;
}

uint32_t Update(uint32_t crc, const void* data, size_t length) {
  auto* p = static_cast<const uint8_t*>(data);
#if KQ_CRC_FOLDING
  if (length >= kMinFoldingBytes && Folding()) return Folded(crc, p, length);
#endif
  return ~TableUpdate(~crc, p, length);
}

}  // namespace crc
