// The setup dialog's form data, carried by the setup program itself after the
// raw data of its last PE section (an overlay). The program finds it from its
// own headers, never from the end of the file, so that a certificate appended
// by signing afterwards changes nothing.
//
// Overlay (integers little-endian):
//   offset 0   8 bytes   magic "KQSETUP" 0x1A
//   offset 8   4 bytes   format version, 3
//   offset 12  4 bytes   CRC-32 (zlib) of the data
//   offset 16  8 bytes   data length
//   offset 24  32 bytes  SHA-256 of the program: the file up to the data
//   offset 56  16 bytes  the product's version, ASCII, zero-padded
//   offset 72  128 bytes its publisher, UTF-8, zero-padded
//   offset 200 data      the form data (platform/persist.h)
// The version is "X.Y" or "X.Y.Z" in decimal without leading zeros, X and Y
// at most 255, Z at most 65535 (what Windows Installer takes as a product
// version); the publisher is 1 to 128 bytes of UTF-8 without control
// characters. Zero bytes fill each field after its text, and nothing else
// may follow a zero there.
// Together they cover every byte of the file from its first to the last of
// the data: the digest the program code, its headers and this header (the
// CRC and length included), with three fields read as zero bytes: the PE
// header's CheckSum, its certificate-table directory entry and the digest
// itself. Those are what signing changes, besides appending the certificate
// table after the data; anything after the data is ignored, so a setup
// program can be signed after it is built. The data is summed by the CRC
// only: every file it carries has its own SHA-256 inside it, checked as the
// file is unpacked (FileSrc.h), so that start-up reads the payload through
// one SHA-256, not two. (Neither sum stops someone who rewrites the file: he
// rewrites the sums too. That is the signature's work.) Version 1 overlays
// (a CRC-32 of the data only) are refused as damaged: every setup program is
// built by the packer of its own version, and so are version 2 overlays
// (no product fields). Where the overlay begins: the
// largest PointerToRawData + SizeOfRawData of the section table, found
// through the DOS header's e_lfanew and the PE file header.
//
// Opening checks the headers and the length against the file's size and
// sums the program part; the rest of the digest is computed as the form data
// is read, front to back, through a fixed buffer, so that the file is read
// once and memory does not grow with it, and is confirmed once the reader is
// done (ReadCheckedSetupData). Failures:
//   EDamagedData  "The setup program is damaged (its carried data is
//                 incomplete or altered). Please download it again."
//                 (cut off, a byte changed anywhere but in the three fields)
//   Exception     "<path> is not a KIV Quindex setup program (...)." for a
//                 file that is not a Windows program or carries no overlay
//   EFOpenError   the file cannot be opened
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/sha256.h"
#include "platform/streams.h"

namespace setupdata {

constexpr size_t kHeaderBytes = 200;
constexpr size_t kDigestAt = 24;  // in the overlay header
constexpr size_t kVersionAt = 56, kVersionBytes = 16;
constexpr size_t kPublisherAt = 72, kPublisherBytes = 128;
constexpr uint32_t kFormatVersion = 3;

// What the publisher gives the product it packs: carried in the overlay
// header, shown and registered by the setup program.
struct Release {
  std::string version;
  std::string publisher;
};

// Whether text can be carried as the product's version or its publisher (as
// above), and why not, naming it ("" when it can).
bool IsCarriableVersion(const std::string& text);
bool IsCarriablePublisher(const std::string& text);
std::string VersionProblem(const std::string& text);
std::string PublisherProblem(const std::string& text);

// Where a setup program's parts lie, from its headers.
struct Layout {
  int64_t image_end = 0;    // end of the sections' raw data: the overlay's offset
  int64_t data_offset = 0;  // the form data (image_end + kHeaderBytes)
  int64_t data_length = 0;
  uint32_t data_crc = 0;      // as the overlay header records it
  Sha256::Digest digest{};    // likewise
  bool signed_image = false;  // the certificate table entry is set
  int64_t checksum_at = -1;     // the PE CheckSum field's offset, when the header has one
  int64_t certificate_at = -1;  // the certificate-table directory entry's offset, likewise
  Release release;              // as the overlay header carries it
};

// The digest the overlay header records for the file exe laid out as layout
// says: its bytes up to the data, the excluded fields read as zero. Raises
// EDamagedData when the file ends before the data does.
Sha256::Digest DigestOf(TStream& exe, const Layout& layout);

// The end of the sections' raw data of the PE file in exe. Raises the "not a
// setup program" Exception for a file that is not a PE file, EDamagedData
// when the file ends before its sections do. path names the file in messages.
Layout ReadImageLayout(TStream& exe, const std::string& path);

// The headers: the image's, then the overlay header, with the data's length
// checked against the file's size. The digest is read, not checked. Leaves exe's
// position unspecified.
Layout ReadSetupLayout(TStream& exe, const std::string& path);

// Writes an overlay header with zero length and CRC and the release at out's
// position (the end of the copied image) and returns its offset. The form
// data follows it. Raises Exception with VersionProblem's or
// PublisherProblem's text for a release that cannot be carried.
int64_t BeginSetupData(TStream& out, const Release& release);
// Completes the overlay begun at header_at: its data runs from after the
// header to the end of out, which must be readable. Reads the data back in
// chunks for the CRC, then the program for the digest, and fills in the
// header.
void FinishSetupData(TStream& out, int64_t header_at);

// Raises EDamagedData with the damaged-setup message above.
[[noreturn]] void RaiseDamaged();

}  // namespace setupdata

// The form data of an open setup program, read only, through a fixed buffer.
// The digest of the program part is taken when the stream is made, the CRC
// of the data from the bytes as they are first read; a seek forward leaves
// a gap that the next read or ConfirmDigest reads first.
class TSetupDataStream : public TStream {
 public:
  // Reads and sums the file up to the data (EDamagedData when it is short).
  TSetupDataStream(std::unique_ptr<TFileStream> file, const setupdata::Layout& layout);
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  // Reads what has not been read yet and compares the digest of the program
  // and the CRC of the data with the header's; raises EDamagedData when they
  // differ or the file ends early. The position stays where it is.
  void ConfirmDigest();

  // The release the overlay header carries (checked as the rest of it is).
  const setupdata::Release& release() const { return release_; }

 private:
  size_t ReadFile(uint8_t* to, size_t count);
  size_t ReadFileAt(int64_t at, uint8_t* to, size_t count);
  void CheckUpTo(int64_t end);

  std::unique_ptr<TFileStream> file_;
  int64_t offset_, length_;
  Sha256::Digest expected_;
  uint32_t expected_crc_;
  int64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t buffer_start_ = 0;
  size_t buffer_used_ = 0;
  int64_t file_at_ = -1;  // the file's own position, when known
  int64_t checked_ = 0;   // the CRC covers the data before this offset
  uint32_t crc_ = 0;
  bool program_intact_ = false;
  setupdata::Release release_;
};

// Opens the setup program at exe_path, checks its headers (see above) and
// returns a stream over the form data, positioned at its start, which holds
// the file open.
std::unique_ptr<TSetupDataStream> OpenSetupData(const std::string& exe_path);

// Runs read(), which reads the form data from data, then confirms the digest.
// When read raises, the rest of the data is checked first: damage is reported
// (EDamagedData) in place of read's error, which may only be a consequence of
// it; with the data intact, read's error goes on. Returns what read returns;
// a result whose data turns out damaged is destroyed before the damage is
// raised (a loaded form, say, with the temporary files of its parts).
template <typename F>
auto ReadCheckedSetupData(TSetupDataStream& data, F read) -> decltype(read()) {
  using Result = decltype(read());
  if constexpr (std::is_void_v<Result>) {
    try {
      read();
    } catch (...) {
      data.ConfirmDigest();
      throw;
    }
    data.ConfirmDigest();
  } else {
    Result result = [&]() -> Result {
      try {
        return read();
      } catch (...) {
        data.ConfirmDigest();
        throw;
      }
    }();
    data.ConfirmDigest();
    return result;
  }
}
