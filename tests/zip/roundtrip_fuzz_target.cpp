// Fuzz target over the writer and the reader together: the input is split into
// entries (a length byte, a name of that many bytes, a 2-byte length, content);
// what the writer accepts must read back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/streams.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int level = data[0] % 10;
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
      writer.Add(name, in, 1000000000);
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
  }
  return 0;
}
