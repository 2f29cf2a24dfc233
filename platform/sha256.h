// SHA-256 (FIPS 180-4), fed in pieces of any size. What the packer records for
// each carried file and what setup and the uninstaller check their copies
// against: unlike a CRC, no one can make other bytes with the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  static constexpr std::size_t kDigestBytes = 32;
  using Digest = std::array<uint8_t, kDigestBytes>;

  Sha256();
  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far; the object then starts again empty.
  Digest Finish();

  static Digest Of(const void* data, std::size_t size);
  // 64 lower-case hexadecimal digits.
  static std::string Hex(const Digest& digest);
  // The digest those digits spell (either case); false when they spell none.
  static bool FromHex(std::string_view hex, Digest& digest);

 private:
  static constexpr std::size_t kBlockBytes = 64;
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[kBlockBytes];
  std::size_t buffered_ = 0;
  uint64_t total_bytes_ = 0;
};
