// The setup dialog's form data, carried by the setup program itself after the
// raw data of its last PE section (an overlay). The program finds it from its
// own headers, never from the end of the file, so that a certificate appended
// by signing afterwards changes nothing.
//
// Overlay (integers little-endian):
//   offset 0   8 bytes   magic "KQSETUP" 0x1A
//   offset 8   4 bytes   format version, 1
//   offset 12  4 bytes   CRC-32 (zlib) of the data
//   offset 16  8 bytes   data length
//   offset 24  data      the form data (platform/persist.h)
// Anything after the data (a signature) is ignored. Where the overlay begins:
// the largest PointerToRawData + SizeOfRawData of the section table, found
// through the DOS header's e_lfanew and the PE file header.
//
// Opening checks the headers and the length against the file's size; the CRC
// is computed as the form data is read, front to back, through a fixed
// buffer, so that the payload is read once and memory does not grow with it,
// and is confirmed once the reader is done (ReadCheckedSetupData). Failures:
//   EDamagedData  "The setup program is damaged (its carried data is
//                 incomplete or altered). Please download it again."
//                 (cut off, a byte changed anywhere in the overlay)
//   Exception     "<path> is not a KIV Quindex setup program (...)." for a
//                 file that is not a Windows program or carries no overlay
//   EFOpenError   the file cannot be opened
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/streams.h"

namespace setupdata {

constexpr size_t kHeaderBytes = 24;
constexpr uint32_t kFormatVersion = 1;

// Where a setup program's parts lie, from its headers.
struct Layout {
  int64_t image_end = 0;    // end of the sections' raw data: the overlay's offset
  int64_t data_offset = 0;  // the form data (image_end + kHeaderBytes)
  int64_t data_length = 0;
  uint32_t data_crc = 0;      // as the overlay header records it
  bool signed_image = false;  // the certificate table entry is set
};

// The end of the sections' raw data of the PE file in exe. Raises the "not a
// setup program" Exception for a file that is not a PE file, EDamagedData
// when the file ends before its sections do. path names the file in messages.
Layout ReadImageLayout(TStream& exe, const std::string& path);

// The headers: the image's, then the overlay header, with the data's length
// checked against the file's size. The CRC is read, not checked. Leaves exe's
// position unspecified.
Layout ReadSetupLayout(TStream& exe, const std::string& path);

// Writes an overlay header with zero length and CRC at out's position (the
// end of the copied image) and returns its offset. The form data follows it.
int64_t BeginSetupData(TStream& out);
// Completes the overlay begun at header_at: its data runs from after the
// header to the end of out, which must be readable. Reads the data back in
// chunks for the CRC and fills in the header.
void FinishSetupData(TStream& out, int64_t header_at);

// Raises EDamagedData with the damaged-setup message above.
[[noreturn]] void RaiseDamaged();

}  // namespace setupdata

// The form data of an open setup program, read only, through a fixed buffer.
// The CRC of the data is computed from the bytes as they are first read; a
// seek forward leaves a gap that the next read or ConfirmCrc reads first.
class TSetupDataStream : public TStream {
 public:
  TSetupDataStream(std::unique_ptr<TFileStream> file, const setupdata::Layout& layout);
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  // Reads what has not been read yet and compares the CRC of the whole data
  // with the header's; raises EDamagedData when they differ or the file ends
  // early. The position stays where it is.
  void ConfirmCrc();

 private:
  size_t ReadFile(uint8_t* to, size_t count);
  size_t ReadFileAt(int64_t at, uint8_t* to, size_t count);
  void CheckUpTo(int64_t end);

  std::unique_ptr<TFileStream> file_;
  int64_t offset_, length_;
  uint32_t expected_crc_;
  int64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t buffer_start_ = 0;
  size_t buffer_used_ = 0;
  int64_t file_at_ = -1;  // the file's own position, when known
  int64_t checked_ = 0;   // the CRC covers the data before this offset
  uint32_t crc_ = 0;
};

// Opens the setup program at exe_path, checks its headers (see above) and
// returns a stream over the form data, positioned at its start, which holds
// the file open.
std::unique_ptr<TSetupDataStream> OpenSetupData(const std::string& exe_path);

// Runs read(), which reads the form data from data, then confirms the CRC.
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
      data.ConfirmCrc();
      throw;
    }
    data.ConfirmCrc();
  } else {
    Result result = [&]() -> Result {
      try {
        return read();
      } catch (...) {
        data.ConfirmCrc();
        throw;
      }
    }();
    data.ConfirmCrc();
    return result;
  }
}
