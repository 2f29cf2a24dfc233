// Constants of the zip format (PKWARE APPNOTE) that the reader and the writer
// share. Sizes are in bytes and count the fixed part of each record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipformat {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;

constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kCentralRecordBytes = 46;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kMaxCommentBytes = 65535;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kMaxDescriptorBytes = 24;  // signature, CRC and two 8-byte sizes
// Larger directories (over a million entries) are refused rather than loaded,
// which keeps a 32-bit process's memory for the entry list bounded.
constexpr uint64_t kMaxDirectoryBytes = 64u << 20;

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kTimestampExtraId = 0x5455;  // extended timestamp: flags, then UTC mtime
// Our own field, in an entry's directory record: the SHA-256 of the entry's
// uncompressed bytes, so that setup can tell an installed file that already
// holds them without reading the entry. Its data: a version byte
// (kEntryDigestVersion), then the 32 bytes of the digest; a field of another
// version or length is not ours to read. The packer adds it (fspack build);
// readers that do not know it skip it, as they skip any extra field.
constexpr uint16_t kEntryDigestExtraId = 0x4451;  // "QD"; its block table is "QK" (block_table.h)
constexpr uint8_t kEntryDigestVersion = 1;
constexpr size_t kEntryDigestBytes = 32;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kSaturated16 = 0xFFFF;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kStrongEncryptionFlag = 0x0040;
constexpr uint16_t kUtf8NameFlag = 0x0800;

}  // namespace zipformat
