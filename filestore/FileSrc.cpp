// The PMCS10 compressed stream (format in FileSrc.h).
#include "filestore/FileSrc.h"

#include <cstring>
#include <limits>
#include <vector>

#include "filestore/LZRW1KH.h"

namespace {

constexpr char kPmcsSignature[TCompressStream::kSignatureBytes] = {'P', 'M', 'C', 'S', '1', '0'};
constexpr int64_t kLengthFieldBytes = 4;

// Reads up to count bytes, fewer only where the source ends.
size_t ReadFully(TStream& source, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t n = source.Read(buffer + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

TCompressStream::TCompressStream() { std::memcpy(signature_, kPmcsSignature, kSignatureBytes); }

void TCompressStream::PackStream(TStream& source, TStream& dest, int64_t count) {
  std::vector<uint8_t> input(lzrw1kh::kMaxBlockInput);
  std::vector<uint8_t> stored(lzrw1kh::kMaxBlockInput + lzrw1kh::kPackSlackBytes);
  dest.WriteBuffer(signature_, kSignatureBytes);
  int64_t total_at = dest.Position();
  dest.WriteInt32(0);
  int64_t total = 0;
  while (count > 0) {
    size_t want = count < int64_t(input.size()) ? size_t(count) : input.size();
    size_t k = ReadFully(source, input.data(), want);
    if (k == 0) break;
    size_t length = PackBlock(input.data(), stored.data(), k);
    total += kLengthFieldBytes + int64_t(length);
    if (total > std::numeric_limits<int32_t>::max()) throw EWriteError("Compressed stream too large");
    dest.WriteInt32(int32_t(length));
    dest.WriteBuffer(stored.data(), length);
    count -= int64_t(k);
  }
  int64_t end = dest.Position();
  dest.SetPosition(total_at);
  dest.WriteInt32(int32_t(total));
  dest.SetPosition(end);
}

void TCompressStream::UnpackStream(TStream& source, TStream& dest) {
  char signature[kSignatureBytes];
  source.ReadBuffer(signature, kSignatureBytes);
  if (std::memcmp(signature, signature_, kSignatureBytes) != 0) throw Exception("Wrong file type");
  int64_t total = source.ReadInt32();
  if (total < 0) RaiseDamagedData();
  std::vector<uint8_t> stored(lzrw1kh::kMaxStoredBlock);
  std::vector<uint8_t> output(lzrw1kh::kMaxBlockInput);
  while (total > 0) {
    int64_t length = source.ReadInt32();
    if (length < 1 || length > int64_t(lzrw1kh::kMaxStoredBlock) || kLengthFieldBytes + length > total)
      RaiseDamagedData();
    source.ReadBuffer(stored.data(), size_t(length));
    size_t n = UnpackBlock(stored.data(), output.data(), size_t(length));
    dest.WriteBuffer(output.data(), n);
    total -= kLengthFieldBytes + length;
  }
}
