// Fuzz target over the writer and the reader together: the input is split into
// entries (a length byte, a name of that many bytes, a 2-byte length, content);
// what the writer accepts must read back byte for byte, as one stream and
// through the extraction's pool. With the first byte's high bit set, the
// entries are written in blocks of (its low six bits + 1) bytes, and every
// entry longer than a block must come back with its blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/streams.h"
#include "tests/zip/memory_target.h"
#include "zip/format/block_table.h"
#include "zip/format/entry_names.h"
#include "zip/format/extract.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int level = data[0] % 10;
  uint32_t block_bytes = data[0] & 0x80 ? (data[0] & 0x3F) + 1 : 0;
  size_t at = 1;
  std::map<std::string, std::string> added;
  TMemoryStream out;
  ZipWriter writer(out, level);
  while (at < size) {
    size_t name_bytes = data[at++];
    if (size - at < name_bytes + 2) break;
    std::string name(reinterpret_cast<const char*>(data + at), name_bytes);
    at += name_bytes;
    size_t content_bytes = data[at] | data[at + 1] << 8;
    at += 2;
    if (content_bytes > size - at) content_bytes = size - at;
    std::string content(reinterpret_cast<const char*>(data + at), content_bytes);
    at += content_bytes;
    TMemoryStream in(std::vector<uint8_t>(content.begin(), content.end()));
    try {
      if (block_bytes) {
        writer.AddInBlocks(name, content.size(), 1000000000, block_bytes,
                           [&](ByteSink& sink) { sink.Write(content.data(), content.size()); });
      } else {
        writer.Add(name, in, 1000000000);
      }
      added[name] = content;
    } catch (const EZipFault&) {
      // refused names and duplicates leave the archive as it was
    }
  }
  writer.Finish();

  const std::vector<uint8_t>& bytes = out.Bytes();
  MemoryZipSource source(bytes.data(), bytes.size());
  if (added.empty()) {
    try {
      ZipReader reader(source);
      std::abort();  // an empty archive must read as "No valid zip entries found"
    } catch (const EZipFault& e) {
      if (e.Fault() != ZipFault::NoEntries) std::abort();
    }
    return 0;
  }
  ZipReader reader(source);  // anything thrown here is a fault
  if (reader.Entries().size() != added.size()) std::abort();
  struct Collect : ByteSink {
    std::string bytes;
    void Write(const void* data, size_t count) override { bytes.append(static_cast<const char*>(data), count); }
  };
  for (const ZipEntry& entry : reader.Entries()) {
    Collect sink;
    reader.Extract(entry, sink);
    if (sink.bytes != added.at(entry.name)) std::abort();
    if (block_bytes && entry.uncompressed_size > block_bytes && blocktable::Parse(entry).Count() == 0) std::abort();
  }
  // The names the writer took may still be refused by extraction's rules for
  // flat names (folders dropped); those archives are not extracted.
  MemoryTarget target;
  ExtractOptions options;
  options.keep_folders = true;
  options.threads = 3;
  try {
    ExtractArchive(reader, target, options);
  } catch (const EZipFault& e) {
    if (e.Fault() != ZipFault::RefusedName && e.Fault() != ZipFault::DuplicateName) std::abort();
    return 0;
  }
  for (const ZipEntry& entry : reader.Entries())
    if (!entry.IsFolder() && target.files.at(MemoryTarget::Join(entrynames::TargetPath(entry.name, true))) !=
                                 added.at(entry.name))
      std::abort();
  return 0;
}
