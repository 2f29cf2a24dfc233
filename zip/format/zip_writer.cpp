/*
 * Builds a zip archive front to back on a seekable stream, keeping in memory what the directory
 * will need. Begin checks a name and writes a provisional local header; the data follows through
 * Store, a deflater or a straight copy; the private Finish then goes back to complete the header
 * and keeps the Record. The public Finish turns the kept Records into the directory and closes the
 * archive with the end record. Entries share the stream position and the writer's buffers, so one
 * must be complete before the next is begun.
 */
#include "zip/format/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "filestore/crc32.h"
#include "platform/sha256.h"
#include "zip/format/block_table.h"
#include "zip/format/entry_names.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_format.h"

using namespace zipformat;

namespace {

// Appends the low 16 bits of v, low byte first as zip stores numbers: 0x1234 becomes 34 12. Higher
// bits are dropped, so a range has to be checked before the call.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// DOS date and time (local) of a UTC time; 1980-01-01 for anything earlier.
void DosTime(int64_t modified, uint16_t& time, uint16_t& date) {
  std::time_t t = std::time_t(modified);
  std::tm local{};
#if defined(_WIN32)
  std::tm* p = std::localtime(&t);
  if (p) local = *p;
#else
  localtime_r(&t, &local);
#endif
  // tm_year counts from 1900, so 80 is 1980. A failed conversion leaves local all zero and ends up
  // here too. The date packs month 1 and day 1 with year offset 0.
  if (local.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seconds are kept in steps of two to fit 5 bits: 13:45:31 becomes 13<<11 | 45<<5 | 15 = 28079,
  // which reads back as 13:45:30.
  time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  date = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

bool NeedsUtf8Flag(const std::string& name) {
  // The unsigned char matters: where char is signed, bytes from 0x80 up would be negative and
  // never pass the test.
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

// Extended timestamp: flags (modification time present), then the UTC time.
void PutTimestamp(std::vector<uint8_t>& b, int64_t modified) {
  Put16(b, kTimestampExtraId);
  Put16(b, 5);
  b.push_back(1);
  // The field holds a signed 32-bit time, so earlier times become 0 and times past January 2038
  // become INT32_MAX.
  Put32(b, uint32_t(int32_t(std::max<int64_t>(0, std::min<int64_t>(modified, INT32_MAX)))));
}

// Id (2), length (2), flags (1) and time (4), as PutTimestamp writes them. PutSharedFields
// announces this length before the field itself is written, so the two must change together.
constexpr size_t kTimestampExtraBytes = 9;

}  // namespace

// Deflates what it is given into the archive.
class ZipWriter::Deflater : public ByteSink {
 public:
  explicit Deflater(ZipWriter& writer) : writer_(writer) {
    // Negative window bits ask zlib for a raw deflate stream, without the zlib header and
    // checksum, which is the form zip entries hold.
    if (deflateInit2(&z_, writer.level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflater() override { deflateEnd(&z_); }
  void Write(const void* data, size_t count) override {
    crc_ = crc::Update(crc_, data, count);
    Run(data, count, Z_NO_FLUSH);
    read_ += count;
  }
  void Finish() { Run(nullptr, 0, Z_FINISH); }
  uint32_t Crc() const { return crc_; }
  uint64_t Read() const { return read_; }
  uint64_t Written() const { return written_; }

 protected:
  // Feeds n bytes to deflate and writes out what it yields. A completely filled buffer may mean
  // that more output is pending, so the loop goes on until a call leaves room. That extra call may
  // find nothing to do and return Z_BUF_ERROR, which is harmless; hence only Z_STREAM_ERROR is
  // raised.
  void Run(const void* p, size_t n, int flush) {
    std::vector<uint8_t>& buffer = writer_.buffer_;
    z_.next_in = static_cast<Bytef*>(const_cast<void*>(p));
    z_.avail_in = uInt(n);
    do {
      z_.next_out = buffer.data();
      z_.avail_out = uInt(buffer.size());
      if (deflate(&z_, flush) == Z_STREAM_ERROR) throw std::bad_alloc();
      size_t got = buffer.size() - z_.avail_out;
      writer_.out_.WriteBuffer(buffer.data(), got);
      written_ += got;
    } while (z_.avail_out == 0 || z_.avail_in != 0);
  }

 private:
  ZipWriter& writer_;
  z_stream z_{};
  uint32_t crc_ = 0;
  uint64_t read_ = 0, written_ = 0;
};

namespace {

// Deflates in independent blocks: a full flush ends each block of
// block_bytes of input, so that each inflates on its own; each block's
// place, CRC-32 and SHA-256 are kept for its table. Bytes beyond size are
// refused as the entry's damage before they are written.
class BlockDeflater : public ZipWriter::Deflater {
 public:
  BlockDeflater(ZipWriter& writer, uint64_t block_bytes, uint64_t size, const std::string& name)
      : Deflater(writer), block_bytes_(block_bytes), size_(size), name_(name) {}
  void Write(const void* data, size_t count) override {
    // Read() never passes size_ because of this very check, so the subtraction cannot wrap.
    if (count > size_ - Read()) zipfault::EntryDamaged(name_);
    auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
      // A block ends when the next byte comes: the last one takes Finish's end.
      if (in_block_ == block_bytes_) EndBlock(Z_FULL_FLUSH);
      // EndBlock's flush has pushed out all pending output, so Written() is exactly where the new
      // block starts in the compressed data. With blocks of 100, an entry of 250 bytes gets blocks
      // of 100, 100 and 50; one of 200 gets two, with no empty third.
      if (in_block_ == 0) blocks_.push_back({Written(), 0, {}});
      size_t n = size_t(std::min<uint64_t>(count, block_bytes_ - in_block_));
      block_crc_ = crc::Update(block_crc_, p, n);
      sha_.Update(p, n);
      Deflater::Write(p, n);
      in_block_ += n;
      p += n;
      count -= n;
    }
  }
  // in_block_ is 0 here only when no byte was written; the stream is then ended without recording
  // a block. This hides the base's non-virtual Finish, so it must be called on a BlockDeflater
  // itself.
  void Finish() {
    if (in_block_ > 0)
      EndBlock(Z_FINISH);
    else
      Deflater::Finish();
  }
  const std::vector<blocktable::Block>& Blocks() const { return blocks_; }

 private:
  void EndBlock(int flush) {
    Run(nullptr, 0, flush);
    blocks_.back().crc32 = block_crc_;
    blocks_.back().sha256 = sha_.Finish();
    block_crc_ = 0;
    in_block_ = 0;
  }

  const uint64_t block_bytes_, size_;
  // A reference: the caller's string must outlive the deflater.
  const std::string& name_;
  uint32_t block_crc_ = 0;
  Sha256 sha_;
  uint64_t in_block_ = 0;
  std::vector<blocktable::Block> blocks_;
};

}  // namespace

// A level out of range is clamped: -1 becomes 0 and 12 becomes 9.
ZipWriter::ZipWriter(TStream& out, int level)
    : out_(out), level_(std::max(0, std::min(level, 9))), in_(kBufferBytes), buffer_(kBufferBytes) {}

ZipWriter::~ZipWriter() = default;

void ZipWriter::PutSharedFields(std::vector<uint8_t>& b, const Record& r, size_t extra_bytes) {
  Put16(b, 20);  // version needed: 2.0 (deflate)
  Put16(b, r.flags);
  Put16(b, r.method);
  Put16(b, r.time);
  Put16(b, r.date);
  Put32(b, r.crc);
  Put32(b, r.compressed);
  Put32(b, r.uncompressed);
  Put16(b, uint32_t(r.name.size()));
  Put16(b, uint32_t(kTimestampExtraBytes + extra_bytes));
}

// Runs twice for an entry, first with CRC and sizes of zero, then over the same place with the
// real ones. Only fixed-width fields differ, so the length stays the same and the data behind it
// is not touched.
void ZipWriter::WriteLocalHeader(const Record& r) {
  std::vector<uint8_t> h;
  Put32(h, kLocalSignature);
  PutSharedFields(h, r, 0);
  h.insert(h.end(), r.name.begin(), r.name.end());
  PutTimestamp(h, r.modified);
  out_.WriteBuffer(h.data(), h.size());
}

uint64_t ZipWriter::Store(TStream& content, uint32_t& crc) {
  uint32_t c = 0;
  uint64_t total = 0;
  for (;;) {
    size_t n = content.Read(in_.data(), in_.size());
    if (n == 0) break;
    c = crc::Update(c, in_.data(), n);
    out_.WriteBuffer(in_.data(), n);
    total += n;
  }
  crc = c;
  return total;
}

ZipWriter::Record ZipWriter::Begin(const std::string& name, uint16_t method, int64_t modified) {
  if (finished_) zipfault::BadArgument("the archive is already finished");
  if (!places_.Add(name, entrynames::TargetPath(name, true), false).empty()) zipfault::DuplicateName(name);
  if (name.size() > 0xFFFF) zipfault::TooLarge(zipfault::Quoted(name));
  // 65535 entries fit the end record's 16-bit count; one more is refused.
  if (records_.size() >= 0xFFFF) zipfault::TooLarge("The entry count");

  Record r{};
  r.name = name;
  r.flags = NeedsUtf8Flag(name) ? kUtf8NameFlag : 0;
  r.method = method;
  r.modified = modified;
  DosTime(modified, r.time, r.date);
  int64_t start = out_.Position();
  if (start < 0 || uint64_t(start) > kSaturated32 - 1) zipfault::TooLarge("The archive");
  r.offset = uint32_t(start);
  WriteLocalHeader(r);
  return r;
}

// Checks the limits before narrowing to 32 bits, rewrites the header at start and returns to the
// end, where the next entry is appended. An entry gets its directory record only by reaching the
// last line.
void ZipWriter::Finish(Record& r, int64_t start, uint32_t crc, uint64_t read, uint64_t written) {
  int64_t end = out_.Position();
  if (read >= kSaturated32 || written >= kSaturated32 || uint64_t(end) >= kSaturated32)
    zipfault::TooLarge(zipfault::Quoted(r.name));
  r.crc = crc;
  r.compressed = uint32_t(written);
  r.uncompressed = uint32_t(read);
  out_.SetPosition(start);
  WriteLocalHeader(r);
  out_.SetPosition(end);
  records_.push_back(std::move(r));
}

void ZipWriter::Add(const std::string& name, TStream& content, int64_t modified) {
  Record r = Begin(name, level_ == 0 ? kMethodStored : kMethodDeflated, modified);
  uint32_t crc = 0;
  uint64_t read = 0, written = 0;
  if (r.method == kMethodStored) {
    written = read = Store(content, crc);
  } else {
    Deflater deflater(*this);
    // Input uses in_ because Run fills buffer_ with output while the input is still being read.
    for (size_t n; (n = content.Read(in_.data(), in_.size())) > 0;) deflater.Write(in_.data(), n);
    deflater.Finish();
    crc = deflater.Crc();
    read = deflater.Read();
    written = deflater.Written();
  }
  Finish(r, r.offset, crc, read, written);
}

void ZipWriter::AddInBlocks(const std::string& name, uint64_t size, int64_t modified, uint32_t block_bytes,
                            const std::function<void(ByteSink&)>& produce) {
  // The directory record's extra fields, the timestamp's and the table's, fit in 64 KB.
  constexpr uint64_t kMaxBlocks =
      (blocktable::kMaxFieldBytes - kTimestampExtraBytes - 4 - blocktable::kHeaderBytes) / blocktable::kRecordBytes;
  // Rounds up, so the block count stays within kMaxBlocks: were that 1000, 250000 bytes in blocks
  // of 100 would get blocks of 250 instead. The 1 keeps block_bytes 0 from giving empty blocks.
  uint64_t bytes = std::max<uint64_t>({block_bytes, 1, (size + kMaxBlocks - 1) / kMaxBlocks});
  Record r = Begin(name, kMethodDeflated, modified);
  BlockDeflater deflater(*this, bytes, size, name);
  produce(deflater);
  if (deflater.Read() != size) zipfault::EntryDamaged(name);
  deflater.Finish();
  blocktable::Table table;
  table.block_bytes = uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
  table.blocks = deflater.Blocks();
  // Without a table the entry is still one ordinary deflate stream, so leaving it out for a block
  // size beyond 32 bits loses only the block access.
  if (!table.blocks.empty() && bytes <= UINT32_MAX) {
    r.directory_extra.clear();
    Put16(r.directory_extra, blocktable::kExtraId);
    Put16(r.directory_extra, uint32_t(blocktable::kHeaderBytes + table.Count() * blocktable::kRecordBytes));
    r.directory_extra.push_back(blocktable::kVersion);
    Put32(r.directory_extra, table.block_bytes);
    Put32(r.directory_extra, uint32_t(table.Count()));
    for (const blocktable::Block& b : table.blocks) {
      Put32(r.directory_extra, uint32_t(b.offset));
      Put32(r.directory_extra, uint32_t(b.offset >> 32));
      Put32(r.directory_extra, b.crc32);
      r.directory_extra.insert(r.directory_extra.end(), b.sha256.begin(), b.sha256.end());
    }
  }
  Finish(r, r.offset, deflater.Crc(), deflater.Read(), deflater.Written());
}

// The data is not inflated: CRC-32 and sizes are taken from entry as it declares them.
void ZipWriter::AddCompressed(const ZipEntry& entry, const ZipSource& source) {
  ZipReader::CheckSupported(entry);
  Record r = Begin(entry.name, entry.method, entry.ModifiedTime());
  std::vector<uint8_t>& buffer = buffer_;
  for (uint64_t at = 0; at < entry.compressed_size;) {
    size_t n = size_t(std::min<uint64_t>(buffer.size(), entry.compressed_size - at));
    if (!source.ReadAt(entry.data_offset + at, buffer.data(), n)) zipfault::Raise(ZipFault::NotReadable);
    out_.WriteBuffer(buffer.data(), n);
    at += n;
  }
  Finish(r, r.offset, entry.crc32, entry.uncompressed_size, entry.compressed_size);
}

void ZipWriter::Finish() {
  if (finished_) return;
  finished_ = true;
  int64_t directory_start = out_.Position();
  std::vector<uint8_t> d;
  for (const Record& r : records_) {
    d.clear();
    Put32(d, kCentralSignature);
    Put16(d, 20);  // made by: MS-DOS attributes, version 2.0
    PutSharedFields(d, r, r.directory_extra.size());
    Put16(d, 0);  // comment
    Put16(d, 0);  // disk
    Put16(d, 0);  // internal attributes
    Put32(d, 0);  // external attributes
    Put32(d, r.offset);
    d.insert(d.end(), r.name.begin(), r.name.end());
    PutTimestamp(d, r.modified);
    d.insert(d.end(), r.directory_extra.begin(), r.directory_extra.end());
    out_.WriteBuffer(d.data(), d.size());
  }
  int64_t directory_end = out_.Position();
  // directory_start is not beyond directory_end, so this one check covers both 32-bit values
  // written below.
  if (uint64_t(directory_end) >= kSaturated32) zipfault::TooLarge("The archive");
  d.clear();
  Put32(d, kEndSignature);
  Put16(d, 0);
  Put16(d, 0);
  // The count appears twice, for this disk and for the whole archive, which are the same in a
  // single-disk archive.
  Put16(d, uint32_t(records_.size()));
  Put16(d, uint32_t(records_.size()));
  Put32(d, uint32_t(directory_end - directory_start));
  Put32(d, uint32_t(directory_start));
  Put16(d, 0);
  out_.WriteBuffer(d.data(), d.size());
}
