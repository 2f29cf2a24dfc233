// Round-trip fuzz target: PackBlock of the first 32783 bytes gives at most
// n + 1 bytes, the same bytes as the plain compressor, and unpacks to the
// input; PackBlockSmallest's block is no longer and unpacks to it too; the
// stream of the whole input unpacks to it as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filestore/FileSrc.h"
#include "filestore/LZRW1KH.h"
#include "tests/filestore/lzrw1kh_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t n = size < lzrw1kh::kMaxBlockInput ? size : lzrw1kh::kMaxBlockInput;
  std::unique_ptr<uint8_t[]> input(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(input.get(), data, n);
  std::unique_ptr<uint8_t[]> stored(new uint8_t[n + lzrw1kh::kPackSlackBytes]);
  size_t m = PackBlock(input.get(), stored.get(), n);
  if (m > n + 1) std::abort();
  std::vector<uint8_t> expected = lzrw1kh_reference::Pack(input.get(), n);
  if (expected.size() != m || std::memcmp(expected.data(), stored.get(), m) != 0) std::abort();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[m]);
  std::memcpy(exact.get(), stored.get(), m);
  std::unique_ptr<uint8_t[]> output(new uint8_t[lzrw1kh::kMaxBlockInput]);
  size_t back = UnpackBlock(exact.get(), output.get(), m);
  if (back != n || (n && std::memcmp(output.get(), input.get(), n) != 0)) std::abort();

  size_t shortest = PackBlockSmallest(input.get(), stored.get(), n);
  if (shortest > m) std::abort();
  std::unique_ptr<uint8_t[]> exact_shortest(new uint8_t[shortest]);
  std::memcpy(exact_shortest.get(), stored.get(), shortest);
  back = UnpackBlock(exact_shortest.get(), output.get(), shortest);
  if (back != n || (n && std::memcmp(output.get(), input.get(), n) != 0)) std::abort();

  TMemoryStream source(std::vector<uint8_t>(data, data + size)), packed, unpacked;
  TCompressStream().PackStream(source, packed, int64_t(size));
  packed.SetPosition(0);
  TCompressStream().UnpackStream(packed, unpacked);
  if (unpacked.Bytes() != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
