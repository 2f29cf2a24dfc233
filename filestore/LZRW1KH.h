// LZRW1-KH block codec: LZRW1 with 16-bit control words, a 4096-slot hash of
// three-byte prefixes and a run item for long repeats of one byte. One block
// holds at most kMaxBlockInput bytes; the compressor's output is fixed byte for
// byte by the blocks already carried in setup programs.
//
// Stored block: one flag byte, then
//   0x80 (copied)      the input bytes unchanged (stored length = n + 1);
//   anything else      compressed: groups of one control word and up to 16
//                      items. Only 0x40 is ever written.
// Control word: 2 bytes, most significant first; its bits, read from the top
// down, describe the items that follow, one bit each. The first control word
// sits at offset 1; the last one is left-aligned, its unused low bits zero.
// Items:
//   bit 0  literal         1 byte, the byte itself
//   bit 1  back-reference  2 bytes, big-endian distance * 16 + (length - 3);
//                          distance 1..4095 back in the output, length 3..18
//   bit 1  run             4 bytes: 0x00, big-endian count - 16, the byte;
//                          count 16..4095 (its 12-bit distance field is 0)
//
// The decoder checks every read against the stored block and every write
// against the output area: a back-reference before the start of the output,
// an item or control word running past the end of the block, output beyond
// kMaxBlockInput bytes and a stored length outside 1..kMaxStoredBlock all
// raise EDamagedData "Compressed data is damaged".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"

KQ_DECLARE_EXCEPTION(ELzrw1KHCompressor, Exception);

namespace lzrw1kh {

constexpr size_t kMaxBlockInput = 32783;                 // bytes of input per block
constexpr size_t kMaxStoredBlock = kMaxBlockInput + 1;   // bytes of a copied full block
constexpr size_t kPackSlackBytes = 6;                    // PackBlock may run this far past n
constexpr size_t kHashSlots = 4096;
constexpr size_t kHashTableBytes = kHashSlots * sizeof(uint16_t);
constexpr uint8_t kFlagCompressed = 0x40;
constexpr uint8_t kFlagCopied = 0x80;

// Allocates the process-wide hash table, once; later calls do nothing. The
// program calls it at start-up; PackBlock calls it when nobody has. Raises
// ELzrw1KHCompressor "LZRW1KH : no memory for HASH table" when the memory
// cannot be had. allocate stands in for the allocation (tests make it fail);
// it must return kHashTableBytes of storage or throw std::bad_alloc.
void InitializeHashTable();
void InitializeHashTable(uint16_t* (*allocate)());
bool HashTableAllocated();
// Gives the table back; the next InitializeHashTable allocates it again.
void ReleaseHashTable();

// Looks for an earlier occurrence of the bytes at x (input of n bytes) through
// the hash table and records x in its slot. On a match of 3 or more bytes sets
// length (3..18) and start (< x) and returns true.
bool FindMatch(const uint8_t* input, size_t x, size_t n, size_t& length, size_t& start);

}  // namespace lzrw1kh

// Packs n (0..kMaxBlockInput) bytes of input into output, which must hold
// n + kPackSlackBytes bytes; returns the stored length, at most n + 1. Not
// re-entrant: it uses the process-wide hash table.
size_t PackBlock(const uint8_t* input, uint8_t* output, size_t n);

// Packs like PackBlock (same output area, at most n + 1 bytes, unpacked by
// UnpackBlock) but chooses the items that make the block shortest, to within
// its control words: each position's longest match over the whole window,
// then the cheapest path of literals, back-references and runs through the
// block. For data packed once where its size matters (the setup program's
// resources); far slower than PackBlock, and not its bytes.
size_t PackBlockSmallest(const uint8_t* input, uint8_t* output, size_t n);

// Unpacks the stored block of m bytes into output, which must hold
// kMaxBlockInput bytes; returns the number of bytes produced. Raises
// EDamagedData "Compressed data is damaged" for a block that is not well
// formed; it never reads or writes outside the two areas. Bytes of the output
// area past the returned length may be overwritten.
size_t UnpackBlock(const uint8_t* stored, uint8_t* output, size_t m);

// The one text of every damaged-data failure of the codec and its stream.
[[noreturn]] void RaiseDamagedData();
