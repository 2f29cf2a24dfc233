// Container fuzz target: an arbitrary file given to `fspack list` as a setup
// program. Its overlay's CRC and digest are put right first (where there is an overlay
// header), so that the input reaches the PE parser, the form data walk and
// the FileData decoders instead of stopping at the checksum. Every input must
// end in a clean success or failure.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filestore/SetupData.h"
#include "tools/fspack/fspack.h"

namespace {

void FixDigest(std::vector<uint8_t>& b) {
  TMemoryStream s(b);
  setupdata::Layout layout;
  try {
    layout = setupdata::ReadImageLayout(s, "input");
  } catch (const Exception&) {
    return;
  }
  size_t header = size_t(layout.image_end);
  if (b.size() < header + setupdata::kHeaderBytes) return;
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= uint64_t(b[header + 16 + i]) << (8 * i);
  uint64_t available = b.size() - header - setupdata::kHeaderBytes;
  if (length > available) return;
  uint32_t crc = uint32_t(crc32(0L, b.data() + header + setupdata::kHeaderBytes, uInt(length)));
  for (int i = 0; i < 4; ++i) b[header + 12 + i] = uint8_t(crc >> (8 * i));
  TMemoryStream fixed(b);
  layout.data_offset = int64_t(header + setupdata::kHeaderBytes);
  layout.data_length = int64_t(length);
  Sha256::Digest digest = setupdata::DigestOf(fixed, layout);
  std::copy(digest.begin(), digest.end(), b.begin() + ptrdiff_t(header + setupdata::kDigestAt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kq_setup_data_fuzz_" + std::to_string(getpid()) + ".exe";
  }();
  std::vector<uint8_t> bytes(data, data + size);
  FixDigest(bytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
  std::ostringstream out, err;
  int code = fspack::Run({"list", path}, out, err);
  unlink(path.c_str());
  if (code != fspack::kExitOk && code != fspack::kExitFailure) std::abort();
  if (code == fspack::kExitFailure && err.str().find("fspack list: ") != 0) std::abort();
  return 0;
}
