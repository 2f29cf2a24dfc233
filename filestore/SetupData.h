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
// Reading checks the headers, the length against the file's size and the CRC
// in one streaming pass with a fixed buffer, so memory does not grow with the
// payload. Failures:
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

#include "platform/streams.h"

namespace setupdata {

constexpr size_t kHeaderBytes = 24;
constexpr uint32_t kFormatVersion = 1;

// Where a setup program's parts lie, from its headers.
struct Layout {
  int64_t image_end = 0;    // end of the sections' raw data: the overlay's offset
  int64_t data_offset = 0;  // the form data (image_end + kHeaderBytes)
  int64_t data_length = 0;
  bool signed_image = false;  // the certificate table entry is set
};

// The end of the sections' raw data of the PE file in exe. Raises the "not a
// setup program" Exception for a file that is not a PE file, EDamagedData
// when the file ends before its sections do. path names the file in messages.
Layout ReadImageLayout(TStream& exe, const std::string& path);

// The full check: headers, overlay header, length and CRC. Leaves exe's
// position unspecified.
Layout CheckSetupData(TStream& exe, const std::string& path);

// Writes an overlay header with zero length and CRC at out's position (the
// end of the copied image) and returns its offset. The form data follows it.
int64_t BeginSetupData(TStream& out);
// Completes the overlay begun at header_at: its data runs from after the
// header to the end of out, which must be readable. Reads the data back in
// chunks for the CRC and fills in the header.
void FinishSetupData(TStream& out, int64_t header_at);

}  // namespace setupdata

// Opens the setup program at exe_path, checks its carried data (see above)
// and returns a read-only stream over the form data, positioned at its start.
// The stream holds the file open and reads it through a fixed buffer.
std::unique_ptr<TStream> OpenSetupData(const std::string& exe_path);
