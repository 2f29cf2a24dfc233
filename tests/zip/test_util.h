// Helpers of the zip tests: a temporary folder, files, shell commands, raw
// deflate and CRC, and a builder of archives whose every field can be wrong.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace ziptest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = files::TempFolder() + "/kqzip-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    char* made = mkdtemp(buffer.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs a shell command; its exit status.
inline int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every path below folder, sorted, one per line ("." first).
inline std::string Listing(const std::string& folder) {
  std::string out;
  FILE* p = popen(("cd '" + folder + "' && find . | LC_ALL=C sort").c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof line, p)) out += line;
  if (p) pclose(p);
  return out;
}

inline bool HaveTool(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

inline uint32_t Crc(const std::string& bytes) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

inline std::string Deflate(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that deflates well, of the given size.
inline std::string Sample(size_t size, unsigned seed = 1) {
  std::string s;
  unsigned x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x >> 20) + " of the sample text\n";
  }
  s.resize(size);
  return s;
}

// One entry of a raw archive; by default a consistent stored or deflated entry.
struct RawEntry {
  std::string name;
  std::string content;        // uncompressed
  uint16_t method = 8;
  uint16_t flags = 0;
  std::string data;           // stored bytes; filled from content when empty
  bool data_set = false;
  uint32_t crc = 0;           // filled from content
  bool crc_set = false;
  uint64_t compressed = 0, uncompressed = 0;
  bool sizes_set = false;
  std::string local_name;     // filled from name
  bool local_name_set = false;
  std::string extra;          // extra fields, in both headers
  uint16_t made_by = 20;      // MS-DOS, version 2.0
  bool descriptor = false;    // bit 3 with a signed 4-byte-size descriptor
  int64_t offset = -1;        // directory's local-header offset; -1: where it was written
  bool write_local = true;    // false: only a directory record (points at offset)
};

// An entry of that content, compressed by method, with everything else as
// the content gives it.
inline RawEntry Entry(const std::string& name, const std::string& content, uint16_t method = 8) {
  RawEntry e;
  e.name = name;
  e.content = content;
  e.method = method;
  return e;
}

struct RawZip {
  std::string bytes;
  std::vector<size_t> local_offsets;
  size_t directory_offset = 0, end_offset = 0;

  void Put16(size_t at, uint16_t v) {
    bytes[at] = char(v);
    bytes[at + 1] = char(v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    Put16(at, uint16_t(v));
    Put16(at + 2, uint16_t(v >> 16));
  }
};

inline void Append16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void Append32(std::string& s, uint32_t v) {
  Append16(s, v & 0xFFFF);
  Append16(s, v >> 16);
}

inline RawZip BuildRaw(std::vector<RawEntry> entries) {
  RawZip z;
  for (RawEntry& e : entries) {
    if (!e.data_set) e.data = e.method == 8 ? Deflate(e.content) : e.content;
    if (!e.crc_set) e.crc = Crc(e.content);
    if (!e.sizes_set) {
      e.compressed = e.data.size();
      e.uncompressed = e.content.size();
    }
    if (!e.local_name_set) e.local_name = e.name;
    if (e.descriptor) e.flags |= 8;
  }
  for (RawEntry& e : entries) {
    z.local_offsets.push_back(z.bytes.size());
    if (!e.write_local) continue;
    if (e.offset < 0) e.offset = int64_t(z.bytes.size());
    std::string& s = z.bytes;
    Append32(s, 0x04034b50);
    Append16(s, 20);
    Append16(s, e.flags);
    Append16(s, e.method);
    Append16(s, 0);
    Append16(s, 0x21);
    Append32(s, e.descriptor ? 0 : e.crc);
    Append32(s, e.descriptor ? 0 : uint32_t(e.compressed));
    Append32(s, e.descriptor ? 0 : uint32_t(e.uncompressed));
    Append16(s, uint32_t(e.local_name.size()));
    Append16(s, uint32_t(e.extra.size()));
    s += e.local_name;
    s += e.extra;
    s += e.data;
    if (e.descriptor) {
      Append32(s, 0x08074b50);
      Append32(s, e.crc);
      Append32(s, uint32_t(e.compressed));
      Append32(s, uint32_t(e.uncompressed));
    }
  }
  z.directory_offset = z.bytes.size();
  for (RawEntry& e : entries) {
    std::string& s = z.bytes;
    Append32(s, 0x02014b50);
    Append16(s, e.made_by);
    Append16(s, 20);
    Append16(s, e.flags);
    Append16(s, e.method);
    Append16(s, 0);
    Append16(s, 0x21);
    Append32(s, e.crc);
    Append32(s, uint32_t(e.compressed));
    Append32(s, uint32_t(e.uncompressed));
    Append16(s, uint32_t(e.name.size()));
    Append16(s, uint32_t(e.extra.size()));
    Append16(s, 0);
    Append16(s, 0);
    Append16(s, 0);
    Append32(s, 0);
    Append32(s, uint32_t(e.offset < 0 ? 0 : e.offset));
    s += e.name;
    s += e.extra;
  }
  z.end_offset = z.bytes.size();
  std::string& s = z.bytes;
  Append32(s, 0x06054b50);
  Append16(s, 0);
  Append16(s, 0);
  Append16(s, uint32_t(entries.size()));
  Append16(s, uint32_t(entries.size()));
  Append32(s, uint32_t(z.end_offset - z.directory_offset));
  Append32(s, uint32_t(z.directory_offset));
  Append16(s, 0);
  return z;
}

// An Info-ZIP Unicode Path extra field: version, the CRC-32 of name_crc_of, the text.
inline std::string UnicodePathField(const std::string& name_crc_of, const std::string& utf8, uint8_t version = 1) {
  std::string f;
  Append16(f, 0x7075);
  Append16(f, uint32_t(5 + utf8.size()));
  f += char(version);
  Append32(f, Crc(name_crc_of));
  return f + utf8;
}

// Offsets of the end record's fields.
constexpr size_t kEndDisk = 4, kEndCount = 10, kEndDirectorySize = 12, kEndDirectoryOffset = 16;

}  // namespace ziptest
