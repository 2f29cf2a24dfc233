// CRC-32 as zlib's crc32 computes it (polynomial 0x04C11DB7, bits reflected,
// the register inverted before and after), for the checksums of the setup
// data, of the carried files and of zip entries. On x86 processors with
// carry-less multiplication, 64 bytes at a time are folded into four 128-bit
// lanes (x^512 mod P apart), the lanes folded into one, and tables finish the
// last 16 bytes and the tail; elsewhere, and for short runs, the tables do it
// all (eight bytes a step; made at first use, not carried in the program).
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc {

// The CRC-32 of the bytes that crc stands for followed by these; 0 stands
// for no bytes: Update(Update(0, a), b) is the CRC-32 of a then b. Safe to
// call from several threads at once.
uint32_t Update(uint32_t crc, const void* data, size_t length);

// The CRC-32 of a then b from the CRC-32 of each and b's length in bytes,
// without the bytes: what zlib's crc32_combine computes. Update(0, a + b) is
// Combine(Update(0, a), Update(0, b), size of b).
uint32_t Combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

}  // namespace crc
