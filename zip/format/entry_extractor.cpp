// Extraction of stored and deflated entries (zip_reader.h), apart from the
// directory reading so that a program that only lists an archive does not
// link zlib's inflate.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "filestore/crc32.h"
#include "zip/format/block_table.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_format.h"
#include "zip/format/zip_reader.h"

using namespace zipformat;

// zlib's callback decoder of raw deflate streams (inflateBack): a third of
// the code of its general inflate, which also reads zlib and gzip wrappers,
// and as fast, decoding into its 32 KB window and handing each full window
// on.
struct EntryExtractor::Inflater {
  z_stream stream{};
  std::vector<uint8_t> window;
  bool ready = false;
  ~Inflater() {
    if (ready) inflateBackEnd(&stream);
  }
  // Each inflateBack call starts a new stream: nothing to reset between them.
  void Begin() {
    if (ready) return;
    window.resize(size_t(1) << MAX_WBITS);
    stream = z_stream{};
    if (inflateBackInit(&stream, MAX_WBITS, window.data()) != Z_OK) throw std::bad_alloc();
    ready = true;
  }
};

EntryExtractor::EntryExtractor(const ZipSource& source)
    : source_(source), input_(kInputBufferBytes), output_(kOutputBufferBytes), inflater_(new Inflater) {}

EntryExtractor::~EntryExtractor() = default;

void EntryExtractor::ReadInput(uint64_t offset, size_t count) {
  if (!source_.ReadAt(offset, input_.data(), count)) zipfault::Raise(ZipFault::NotReadable);
}

void ZipReader::Extract(const ZipEntry& entry, ByteSink& sink) {
  // The deleter is set here, beside the only place an extractor is made, so
  // that the reader's destructor names nothing of this file.
  if (!extractor_)
    extractor_ = std::unique_ptr<EntryExtractor, void (*)(EntryExtractor*)>(
        new EntryExtractor(source_), [](EntryExtractor* e) { delete e; });
  extractor_->Extract(entry, sink);
}

void EntryExtractor::Extract(const ZipEntry& entry, ByteSink& sink) {
  ZipReader::CheckSupported(entry);
  if (entry.method == kMethodStored)
    ExtractStored(entry, sink);
  else
    ExtractDeflated(entry, sink);
}

void EntryExtractor::ExtractStored(const ZipEntry& entry, ByteSink& sink) {
  if (entry.compressed_size > entry.uncompressed_size) zipfault::EntryTooLong(entry.name);
  if (entry.compressed_size < entry.uncompressed_size) zipfault::EntryDamaged(entry.name);
  uint32_t crc = 0;
  uint64_t offset = entry.data_offset, remaining = entry.compressed_size;
  while (remaining > 0) {
    size_t n = size_t(std::min<uint64_t>(remaining, input_.size()));
    ReadInput(offset, n);
    crc = crc::Update(crc, input_.data(), n);
    sink.Write(input_.data(), n);
    offset += n;
    remaining -= n;
  }
  if (crc != entry.crc32) zipfault::CrcMismatch(entry.name);
}

void EntryExtractor::ExtractDeflated(const ZipEntry& entry, ByteSink& sink) {
  if (Inflate(entry, entry.data_offset, entry.compressed_size, entry.uncompressed_size, false, sink) != entry.crc32)
    zipfault::CrcMismatch(entry.name);
}

uint32_t EntryExtractor::ExtractBlock(const ZipEntry& entry, const blocktable::Table& table, size_t block,
                                      ByteSink& sink) {
  ZipReader::CheckSupported(entry);
  blocktable::Span span = table.SpanOf(block);
  bool last = block + 1 == table.Count();
  uint32_t crc =
      Inflate(entry, entry.data_offset + span.input_offset, span.input_bytes, span.output_bytes, !last, sink);
  if (crc != table.blocks[block].crc32) zipfault::CrcMismatch(entry.name);
  return crc;
}

uint32_t EntryExtractor::Inflate(const ZipEntry& entry, uint64_t offset, uint64_t input_bytes, uint64_t output_bytes,
                                 bool end_stream, ByteSink& sink) {
  inflater_->Begin();
  // A block that ends in a full flush is a stream without its end: an empty
  // final block with fixed codes (the bits 1, 01 and the end code 0000000)
  // ends it, byte-aligned as the flush left it.
  static const uint8_t kFinalBlock[] = {0x03, 0x00};
  // What the callbacks share. Nothing may be thrown through zlib: a failure
  // in a callback (the source, the sink, output beyond the declared size) is
  // kept, the callback reports it by its result, and it is raised once zlib
  // has returned, ahead of zlib's own verdict. The decoded bytes gather in
  // the output buffer, which goes to the sink whole.
  struct Pass {
    EntryExtractor& self;
    const ZipEntry& entry;
    ByteSink& sink;
    uint64_t offset, remaining, limit;
    bool end_stream;        // kFinalBlock is still to be read after the data
    uint64_t produced = 0;  // passed to the sink
    size_t buffered = 0;    // in the output buffer after those
    uint32_t crc = 0;
    std::exception_ptr failure;
    void Flush() {
      crc = crc::Update(crc, self.output_.data(), buffered);
      sink.Write(self.output_.data(), buffered);
      produced += buffered;
      buffered = 0;
    }
  } pass{*this, entry, sink, offset, input_bytes, output_bytes, end_stream, 0, 0, 0, nullptr};
  auto in = [](void* context, z_const unsigned char** next) -> unsigned {
    auto& p = *static_cast<Pass*>(context);
    try {
      size_t n = size_t(std::min<uint64_t>(p.remaining, p.self.input_.size()));
      if (n == 0) {
        if (!p.end_stream) return 0;  // the data stops short
        p.end_stream = false;
        *next = const_cast<unsigned char*>(kFinalBlock);
        return sizeof kFinalBlock;
      }
      p.self.ReadInput(p.offset, n);
      p.offset += n;
      p.remaining -= n;
      *next = p.self.input_.data();
      return unsigned(n);
    } catch (...) {
      p.failure = std::current_exception();
      return 0;
    }
  };
  auto out = [](void* context, unsigned char* bytes, unsigned count) -> int {
    auto& p = *static_cast<Pass*>(context);
    try {
      if (count > p.limit - p.produced - p.buffered) zipfault::EntryTooLong(p.entry.name);
      if (count > p.self.output_.size() - p.buffered) p.Flush();
      std::memcpy(p.self.output_.data() + p.buffered, bytes, count);
      p.buffered += count;
      return 0;
    } catch (...) {
      p.failure = std::current_exception();
      return 1;
    }
  };
  z_stream& z = inflater_->stream;
  z.next_in = Z_NULL;
  z.avail_in = 0;
  int result = inflateBack(&z, in, &pass, out, &pass);
  if (pass.failure) std::rethrow_exception(pass.failure);
  if (result != Z_STREAM_END) zipfault::EntryDamaged(entry.name);  // invalid data, or it stops short
  pass.Flush();
  if (z.avail_in != 0 || pass.remaining != 0 || pass.end_stream || pass.produced != output_bytes)
    zipfault::EntryDamaged(entry.name);
  return pass.crc;
}
