// Extraction of stored and deflated entries (zip_reader.h), apart from the
// directory reading so that a program that only lists an archive does not
// link zlib's inflate.
#include <zlib.h>

#include <algorithm>
#include <new>

#include "filestore/crc32.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_format.h"
#include "zip/format/zip_reader.h"

using namespace zipformat;

struct EntryExtractor::Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  void Begin() {
    if (ready) {
      inflateReset(&stream);
      return;
    }
    stream = z_stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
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
  inflater_->Begin();
  z_stream& z = inflater_->stream;
  uint32_t crc = 0;
  uint64_t offset = entry.data_offset, remaining = entry.compressed_size, produced = 0;
  z.avail_in = 0;
  for (;;) {
    if (z.avail_in == 0 && remaining > 0) {
      size_t n = size_t(std::min<uint64_t>(remaining, input_.size()));
      ReadInput(offset, n);
      z.next_in = input_.data();
      z.avail_in = uInt(n);
      offset += n;
      remaining -= n;
    }
    z.next_out = output_.data();
    z.avail_out = uInt(output_.size());
    int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    size_t got = output_.size() - z.avail_out;
    if (got > 0) {
      if (got > entry.uncompressed_size - produced) zipfault::EntryTooLong(entry.name);
      crc = crc::Update(crc, output_.data(), got);
      sink.Write(output_.data(), got);
      produced += got;
    }
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) zipfault::EntryDamaged(entry.name);  // invalid data, or it stops short
  }
  if (z.avail_in != 0 || remaining != 0 || produced != entry.uncompressed_size) zipfault::EntryDamaged(entry.name);
  if (crc != entry.crc32) zipfault::CrcMismatch(entry.name);
}
