// The reader against hostile archives (each refused with its own failure)
// and against archives made by other tools.
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/zip/memory_target.h"
#include "tests/zip/test_util.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"

using namespace ziptest;

namespace {

// Runs zip archives held in memory through ZipReader and ExtractArchive and checks either the
// extracted files or the exact failure. Extract is the common path: it fills an Outcome with the
// result, the fault and its message, and a MemoryTarget holding the files written. The refusal
// tests take archives from BuildRaw and damage chosen fields, while the later tests have zip,
// Python and 7z pack a shared set of source files. The tool tests need those programs installed
// and write in a temporary folder that goes away with its TempDir.
struct Outcome {
  bool ok;
  // Set together with message, and only when ok is false; after a success neither holds a result,
  // so test ok first.
  ZipFault fault;
  std::string message;
  MemoryTarget target;
};

// Opens and extracts (folders kept) everything in bytes.
void Extract(const std::string& bytes, Outcome& out, bool keep_folders = true) {
  // The source gets a pointer and a length, so the string has to outlive it. Here bytes is the
  // caller's and lasts for the whole call, even when it is a temporary such as c.make().
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Opening and extracting share one try because faults come from both: a bad directory while the
  // reader is built, a wrong CRC while entries are read. Other exception types are not caught, so
  // they reach gtest and fail the test.
  try {
    ZipReader reader(source);
    ExtractOptions options;
    options.keep_folders = keep_folders;
    ExtractArchive(reader, out.target, options);
    out.ok = true;
  } catch (const EZipFault& e) {
    // The target is left as it was at the throw, which lets callers check whether a refused
    // archive left files behind.
    out.ok = false;
    out.fault = e.Fault();
    out.message = e.Message();
  }
}

// A consistent archive for cases to damage: a.txt is deflated, b.txt stored. Each call builds a
// new copy, so a patch cannot leak into another case. The RawZip also carries the offsets of the
// local headers, directory and end record that the patches are counted from.
RawZip TwoEntries() { return BuildRaw({Entry("a.txt", Sample(3000)), Entry("b.txt", Sample(2000, 7), 0)}); }

// The archive with its directory records in the reverse order, so that the
// directory no longer follows the order of the data.
std::string ReversedDirectory(const RawZip& z) {
  std::vector<std::string> records;
  // Records lie back to back up to the end record, so adding each record's length lands on the
  // next one.
  for (size_t at = z.directory_offset; at < z.end_offset;) {
    // Reads a little-endian 16-bit value. Without the uint8_t casts, a byte of 0x80 or more could
    // turn negative where char is signed and give a huge length.
    auto u16 = [&](size_t p) { return size_t(uint8_t(z.bytes[p])) | size_t(uint8_t(z.bytes[p + 1])) << 8; };
    // A directory record is 46 fixed bytes, then a name, extra field and comment whose lengths
    // stand at 28, 30 and 32. For a.txt without extras that is 46 + 5 + 0 + 0 = 51.
    size_t length = 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    // Inserting at the front is what reverses the order.
    records.insert(records.begin(), z.bytes.substr(at, length));
    at += length;
  }
  std::string bytes = z.bytes.substr(0, z.directory_offset);
  for (const std::string& r : records) bytes += r;
  // The end record can be kept as it is: reordering changes neither the directory's size nor its
  // offset.
  return bytes + z.bytes.substr(z.end_offset);
}

// An entry whose data is a whole second entry, which the directory lists too.
RawZip NestedEntries() {
  auto inner = BuildRaw({Entry("inner.txt", Sample(5000), 8)});
  // Keeps just the local header, name and deflated data, dropping the inner archive's directory
  // and end record.
  std::string inner_local = inner.bytes.substr(0, inner.directory_offset);
  // Stored, not deflated, so that the inner local header appears in the file unchanged and can be
  // pointed at.
  auto outer = Entry("outer.bin", inner_local, 0);
  // Same name, content and method as the inner entry, so the directory record agrees with the
  // embedded local header and the overlap is the one thing wrong.
  auto nested = Entry("inner.txt", Sample(5000), 8);
  nested.write_local = false;
  // The outer entry starts at 0, so its data, and with it the inner local header, starts at 39.
  nested.offset = 30 + 9;  // outer's header and name
  return BuildRaw({outer, nested});
}

struct HostileCase {
  const char* what;
  // A function, so that an archive is built when its case runs and not when the table is made.
  std::function<std::string()> make;
  ZipFault fault;
  const char* message;
};

// The cases run roughly in the order the archive is read: end record, directory, local headers,
// overlaps, then extraction. Most damage one thing in an otherwise good archive, so that the
// expected fault is the one reached. The entry count is stored twice, at kEndCount and two bytes
// before it, and cases that change it patch both to keep them equal. A claimed count of 9 needs at
// least 9 * 46 = 414 bytes, while the directory of TwoEntries has 2 * 51 = 102.
const std::vector<HostileCase>& HostileCases() {
  static const std::vector<HostileCase> cases = {
      {"not a zip", [] { return Sample(500); }, ZipFault::NotReadable, "Error reading Zip File"},
      {"shorter than an end record", [] { return std::string("PK\5\6", 4); }, ZipFault::NotReadable,
       "Error reading Zip File"},
      {"end record cut off", [] { auto z = TwoEntries(); return z.bytes.substr(0, z.bytes.size() - 3); },
       ZipFault::NotReadable, "Error reading Zip File"},
      {"directory offset past the file",
       [] { auto z = TwoEntries(); z.Put32(z.end_offset + kEndDirectoryOffset, 1u << 30); return z.bytes; },
       ZipFault::EndRecord, "Error 2 reading Zip file"},
      {"directory running into the end record",
       [] { auto z = TwoEntries(); z.Put32(z.end_offset + kEndDirectorySize, uint32_t(z.end_offset - z.directory_offset + 1)); return z.bytes; },
       ZipFault::EndRecord, "Error 2 reading Zip file"},
      {"second disk", [] { auto z = TwoEntries(); z.Put16(z.end_offset + kEndDisk, 1); return z.bytes; },
       ZipFault::EndRecord, "Error 2 reading Zip file"},
      {"more entries than the directory holds",
       [] { auto z = TwoEntries(); z.Put16(z.end_offset + kEndCount, 9); z.Put16(z.end_offset + kEndCount - 2, 9); return z.bytes; },
       ZipFault::EndRecord, "Error 2 reading Zip file"},
      {"truncated directory",
       [] { auto z = TwoEntries(); z.Put32(z.end_offset + kEndDirectorySize, uint32_t(z.end_offset - z.directory_offset - 5)); return z.bytes; },
       ZipFault::Directory, "Error 3 reading Zip file"},
      {"bytes left over in the directory",
       [] { auto z = TwoEntries(); z.Put16(z.end_offset + kEndCount, 1); z.Put16(z.end_offset + kEndCount - 2, 1); return z.bytes; },
       ZipFault::Directory, "Error 3 reading Zip file"},
      {"bad directory signature", [] { auto z = TwoEntries(); z.bytes[z.directory_offset] = 'Q'; return z.bytes; },
       ZipFault::Directory, "Error 3 reading Zip file"},
      {"Zip64 size without its extra field",
       [] { auto z = TwoEntries(); z.Put32(z.directory_offset + 20, 0xFFFFFFFF); return z.bytes; },
       ZipFault::Directory, "Error 3 reading Zip file"},
      {"local header past the file",
       [] { auto z = TwoEntries(); z.Put32(z.directory_offset + 42, uint32_t(z.bytes.size() - 10)); return z.bytes; },
       ZipFault::LocalHeader, "Error 4 reading Zip file"},
      {"bad local signature", [] { auto z = TwoEntries(); z.bytes[z.local_offsets[1] + 1] = 'Q'; return z.bytes; },
       ZipFault::LocalHeader, "Error 4 reading Zip file"},
      {"local name differs from the directory's",
       [] { auto e = Entry("a.txt", "x"); e.local_name = "b.txt"; e.local_name_set = true; return BuildRaw({e}).bytes; },
       ZipFault::LocalHeader, "Error 4 reading Zip file"},
      {"local CRC differs from the directory's",
       [] { auto z = TwoEntries(); z.bytes[z.local_offsets[0] + 14] ^= 1; return z.bytes; },
       ZipFault::LocalHeader, "Error 4 reading Zip file"},
      {"data running past the file",
       [] { auto e = Entry("a.txt", "abc"); e.compressed = 1u << 20; e.uncompressed = 3; e.sizes_set = true; return BuildRaw({e}).bytes; },
       ZipFault::LocalHeader, "Error 4 reading Zip file"},
      {"descriptor disagreeing with the directory",
       [] { auto e = Entry("a.txt", Sample(100)); e.descriptor = true; auto z = BuildRaw({e}); z.bytes[z.directory_offset - 4] ^= 1; return z.bytes; },
       ZipFault::LocalHeader, "Error 4 reading Zip file"},
      {"two entries sharing one local header",
       [] {
         auto a = Entry("a.txt", Sample(100));
         auto b = a;
         // BuildRaw writes no local header for b and keeps the offset given here. As a is written
         // first, at 0, both directory records lead to the same header.
         b.write_local = false;
         b.offset = 0;
         return BuildRaw({a, b}).bytes;
       },
       ZipFault::Overlap, "Error 5 reading Zip file"},
      {"an entry inside another entry's data", [] { return NestedEntries().bytes; }, ZipFault::Overlap,
       "Error 5 reading Zip file"},
      {"an entry inside another entry's data, listed before it", [] { return ReversedDirectory(NestedEntries()); },
       ZipFault::Overlap, "Error 5 reading Zip file"},
      {"three entries listed out of order, two sharing one local header",
       [] {
         auto a = Entry("a.txt", Sample(100));
         auto b = Entry("b.txt", Sample(200, 2));
         auto c = a;
         c.write_local = false;
         c.offset = 0;
         // Reversed, the directory lists c, b, a with c and a both at offset 0, so the two that
         // collide are not neighbours in the list.
         return ReversedDirectory(BuildRaw({a, b, c}));
       },
       ZipFault::Overlap, "Error 5 reading Zip file"},
      {"data reaching into the directory",
       [] {
         auto z = BuildRaw({Entry("a.bin", Sample(40), 0)});
         // The header, name and data take 30 + 5 + 40 = 75 bytes, which is where the directory
         // starts. The size becomes 75 - 30 - 5 + 4 = 44, so the data would end at 79.
         uint32_t size = uint32_t(z.directory_offset - 30 - 5 + 4);  // 4 bytes into the directory
         // Both sizes are patched in the local header and again in the directory record. If they
         // differed, the entry could be refused for the mismatch before its overlap was noticed.
         z.Put32(18, size); z.Put32(22, size);
         z.Put32(z.directory_offset + 20, size); z.Put32(z.directory_offset + 24, size);
         return z.bytes;
       },
       ZipFault::Overlap, "Error 5 reading Zip file"},
      {"empty directory", [] { return std::string("PK\5\6", 4) + std::string(18, '\0'); }, ZipFault::NoEntries,
       "No valid zip entries found"},
      // Failures found while extracting: nothing of the entry stays.
      {"wrong CRC",
       [] { auto e = Entry("a.txt", Sample(1000)); e.crc = 12345; e.crc_set = true; return BuildRaw({e}).bytes; },
       ZipFault::CrcMismatch, "CRC mismatch in zip entry \"a.txt\""},
      {"wrong CRC of a stored entry",
       [] { auto e = Entry("s.txt", "stored", 0); e.crc = 1; e.crc_set = true; return BuildRaw({e}).bytes; },
       ZipFault::CrcMismatch, "CRC mismatch in zip entry \"s.txt\""},
      {"deflated data longer than declared",
       [] { auto e = Entry("a.txt", Sample(400000)); e.uncompressed = 1000; e.compressed = e.data.size(); e.data = Deflate(e.content); e.compressed = e.data.size(); e.sizes_set = true; return BuildRaw({e}).bytes; },
       ZipFault::EntryDamaged, "Zip entry \"a.txt\" holds more data than its declared size"},
      {"stored data longer than declared",
       [] { auto e = Entry("s.bin", "0123456789", 0); e.compressed = 10; e.uncompressed = 4; e.sizes_set = true; return BuildRaw({e}).bytes; },
       ZipFault::EntryDamaged, "Zip entry \"s.bin\" holds more data than its declared size"},
      {"deflated data shorter than declared",
       [] { auto e = Entry("a.txt", Sample(1000)); e.uncompressed = 2000; e.compressed = e.data.size(); e.data = Deflate(e.content); e.compressed = e.data.size(); e.sizes_set = true; return BuildRaw({e}).bytes; },
       ZipFault::EntryDamaged, "Zip entry \"a.txt\" is damaged"},
      {"invalid deflate data",
       [] { auto e = Entry("a.txt", "abc"); e.data = std::string("\xFF\xFF\xFF\xFF", 4); e.data_set = true; e.compressed = 4; e.sizes_set = true; e.uncompressed = 3; return BuildRaw({e}).bytes; },
       ZipFault::EntryDamaged, "Zip entry \"a.txt\" is damaged"},
      {"bytes after the end of the deflate stream",
       [] { auto e = Entry("a.txt", Sample(100)); e.data = Deflate(e.content) + "junk"; e.data_set = true; return BuildRaw({e}).bytes; },
       ZipFault::EntryDamaged, "Zip entry \"a.txt\" is damaged"},
      {"encrypted", [] { auto e = Entry("secret.txt", "x"); e.flags = 1; return BuildRaw({e}).bytes; },
       ZipFault::Unsupported, "Zip entry \"secret.txt\" is encrypted, which is not supported"},
      {"unknown method", [] { auto e = Entry("b.bz2", "x", 12); return BuildRaw({e}).bytes; }, ZipFault::Unsupported,
       "Zip entry \"b.bz2\" uses compression method 12, which is not supported"},
      {"traversal name", [] { return BuildRaw({Entry("ok.txt", "fine"), Entry("../../evil.txt", "x")}).bytes; },
       ZipFault::RefusedName, "Refused zip entry name \"../../evil.txt\""},
      {"device name", [] { return BuildRaw({Entry("ok.txt", "fine"), Entry("docs/NUL.txt", "x")}).bytes; },
       ZipFault::RefusedName, "Refused zip entry name \"docs/NUL.txt\""},
      {"control character", [] { return BuildRaw({Entry(std::string("bell\x07.txt"), "x")}).bytes; },
       ZipFault::RefusedName, "Refused zip entry name \"bell\\x07.txt\""},
  };
  return cases;
}

}  // namespace

TEST(ZipReader, RefusesHostileArchives) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.what);
    Outcome out;
    Extract(c.make(), out);
    // Must stop here on a success, since fault and message would not have been set. It ends the
    // whole test, so later cases do not run.
    ASSERT_FALSE(out.ok);
    // Compared as int so that a failure prints plain numbers.
    EXPECT_EQ(int(c.fault), int(out.fault));
    EXPECT_EQ(c.message, out.message);
    // Also covers the archives where a good ok.txt comes before a refused name: that first file
    // must not remain either.
    EXPECT_TRUE(out.target.files.empty()) << "a refused archive left files";
  }
}

TEST(ZipReader, ReadsConsistentRawArchives) {
  // The builder's good archives: stored, deflated, data descriptor, empty entry.
  auto d = Entry("desc.txt", Sample(5000, 3));
  // BuildRaw then sets flag bit 3, writes zeros for the CRC and sizes in the local header, and
  // puts the real values in a 16-byte descriptor after the data.
  d.descriptor = true;
  RawZip z = BuildRaw({Entry("a.txt", Sample(3000)), Entry("b.txt", Sample(2000, 7), 0), d, Entry("empty", "")});
  Outcome out;
  Extract(z.bytes, out);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(Sample(3000), out.target.files["a.txt"]);
  EXPECT_EQ(Sample(2000, 7), out.target.files["b.txt"]);
  EXPECT_EQ(Sample(5000, 3), out.target.files["desc.txt"]);
  EXPECT_EQ("", out.target.files["empty"]);
}

TEST(ZipReader, ReadsADirectoryListedOutOfTheOrderOfTheData) {
  std::vector<RawEntry> entries;
  // Sizes run from 100 to 1543 and the seed changes with i, so data delivered under the wrong name
  // would not match. Even entries are deflated, odd ones stored.
  for (int i = 0; i < 40; ++i) entries.push_back(Entry("f" + std::to_string(i), Sample(100 + 37 * i, i), i % 2 ? 0 : 8));
  Outcome out;
  Extract(ReversedDirectory(BuildRaw(entries)), out);
  ASSERT_TRUE(out.ok) << out.message;
  ASSERT_EQ(40u, out.target.files.size());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Sample(100 + 37 * i, i), out.target.files["f" + std::to_string(i)]) << i;
}

TEST(ZipReader, EveryCorruptedByteOfTheDirectoryIsRefusedCleanly) {
  // Any single byte changed in the directory or end record either still reads
  // or fails with an EZipFault; it never reads past the data or crashes.
  RawZip z = TwoEntries();
  // Covers the 102 directory bytes and the 22 of the end record, three changes each, so 372
  // archives.
  for (size_t at = z.directory_offset; at < z.bytes.size(); ++at) {
    // Flips the lowest bit, the highest bit, then all eight, to get small changes, large ones and
    // sign-bit values in each field.
    for (int flip : {0x01, 0x80, 0xFF}) {
      std::string bytes = z.bytes;
      bytes[at] = char(bytes[at] ^ flip);
      Outcome out;
      Extract(bytes, out);
      // Some changes are harmless, such as one in a timestamp, so success is allowed, but it must
      // not yield more files than the two packed.
      if (out.ok) {
        EXPECT_LE(out.target.files.size(), 2u);
      }
    }
  }
}

TEST(ZipReader, ExtractsInFixedBuffersWhateverTheEntrySize) {
  // A 20 MB entry passes through the sink in pieces no larger than the buffer.
  std::string big(20u << 20, 'z');
  RawZip z = BuildRaw({Entry("big", big)});
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  // Counts without keeping the data, and records the largest single Write.
  struct Sink : ByteSink {
    size_t largest = 0, total = 0;
    void Write(const void*, size_t n) override {
      largest = std::max(largest, n);
      total += n;
    }
  } sink;
  // Calls the reader directly, not through ExtractArchive, so the sink sees the size of each piece
  // as the reader hands it over.
  reader.Extract(reader.Entries()[0], sink);
  // The total shows that the pieces add up to the full 20,971,520 bytes; the next check bounds
  // each piece.
  EXPECT_EQ(big.size(), sink.total);
  EXPECT_LE(sink.largest, ZipReader::kOutputBufferBytes);
}

// ------------------------------------------------------------ other tools

namespace {

// The files every tool archives: text, binary, empty, nested folders.
std::map<std::string, std::string> SourceFiles() {
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary += char((i * 7919) ^ (i >> 5));
  return {{"readme.txt", Sample(40000)},
          {"data.bin", binary},
          {"empty.txt", ""},
          {"docs/guide.txt", Sample(120000, 5)},
          {"docs/deep/note.txt", "a note\n"}};
}

void WriteSources(const TempDir& dir) {
  // The folders must exist first, because WriteFile does not create them. Sources go into src so
  // that archives written beside it are not packed into themselves.
  Shell("mkdir -p '" + dir.path() + "/src/docs/deep'");
  for (const auto& f : SourceFiles()) WriteFile(dir / ("src/" + f.first), f.second);
}

void ExpectSameFiles(const std::string& archive, const std::map<std::string, std::string>& expected) {
  SCOPED_TRACE(archive);
  std::string bytes = ReadFile(archive);
  // ReadFile returns an empty string for a file it cannot open, so this catches an archive the
  // tool did not make. A failed ASSERT leaves this helper only; the caller goes on to its next
  // archive.
  ASSERT_FALSE(bytes.empty());
  Outcome out;
  Extract(bytes, out);
  ASSERT_TRUE(out.ok) << out.message;
  // Comparing whole maps catches missing and extra files as well as wrong content.
  EXPECT_EQ(expected, out.target.files);
}

// Takes the source folder and the output folder as arguments and writes py_<label>.zip for each
// row of the table, then py_many.zip. Names are made relative to the source folder so that they
// match the keys of SourceFiles. force_zip64 gives small files Zip64 headers, which avoids needing
// multi-gigabyte input. The last archive has 65600 entries, more than the 65535 a 16-bit count can
// hold.
const char kPythonArchives[] = R"(
import io, os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
names = []
for root, dirs, files in os.walk(src):
    for f in files:
        p = os.path.join(root, f)
        names.append((p, os.path.relpath(p, src)))
class Pipe(io.RawIOBase):  # not seekable: zipfile writes data descriptors
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
for label, method, zip64, stream in (('deflated', zipfile.ZIP_DEFLATED, False, False),
                                     ('stored', zipfile.ZIP_STORED, False, False),
                                     ('zip64', zipfile.ZIP_DEFLATED, True, False),
                                     ('descriptor', zipfile.ZIP_DEFLATED, False, True),
                                     ('descriptor_zip64', zipfile.ZIP_DEFLATED, True, True)):
    target = Pipe() if stream else open(os.path.join(out, 'py_%s.zip' % label), 'wb')
    with zipfile.ZipFile(target, 'w', method) as z:
        for path, name in names:
            with open(path, 'rb') as f, z.open(name, 'w', force_zip64=zip64) as w:
                w.write(f.read())
    if stream:
        open(os.path.join(out, 'py_%s.zip' % label), 'wb').write(bytes(target.data))
    else:
        target.close()
# More entries than the classic end record counts: Zip64 end records.
with zipfile.ZipFile(os.path.join(out, 'py_many.zip'), 'w', zipfile.ZIP_STORED) as z:
    for i in range(65600):
        z.writestr('f%05d' % i, b'')
)";

}  // namespace

TEST(ZipReaderOtherTools, InfoZip) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(HaveTool("zip")) << "Info-ZIP zip is needed (scripts/install-deps.sh)";
  TempDir dir;
  WriteSources(dir);
  // Each Shell call starts its own shell, so the cd has to be part of each command. Packing from
  // inside src keeps the names relative.
  std::string src = "cd '" + dir.path() + "/src' && ";
  // -D: no folder entries; "-" writes to a pipe, which makes zip use data descriptors.
  ASSERT_EQ(0, Shell(src + "zip -q -r -D ../iz.zip ."));
  ASSERT_EQ(0, Shell(src + "zip -q -r -D -0 ../iz_stored.zip ."));
  ASSERT_EQ(0, Shell(src + "zip -q -r -D -9 - . > ../iz_pipe.zip"));
  for (const char* a : {"iz.zip", "iz_stored.zip", "iz_pipe.zip"}) ExpectSameFiles(dir / a, SourceFiles());

  // With folder entries: folders are made, and flat extraction skips them.
  ASSERT_EQ(0, Shell(src + "zip -q -r ../iz_folders.zip ."));
  std::string bytes = ReadFile(dir / "iz_folders.zip");
  Outcome flat;
  Extract(bytes, flat, false);
  ASSERT_TRUE(flat.ok) << flat.message;
  // Without folders, docs/deep/note.txt arrives as note.txt.
  EXPECT_EQ(SourceFiles().at("docs/deep/note.txt"), flat.target.files["note.txt"]);
  // The five sources have different base names, so none replaces another when flattened, and
  // folder entries must not add to the count.
  EXPECT_EQ(5u, flat.target.files.size());
  EXPECT_TRUE(flat.target.folders.empty());
  Outcome kept;
  Extract(bytes, kept, true);
  ASSERT_TRUE(kept.ok) << kept.message;
  EXPECT_EQ(SourceFiles(), kept.target.files);
}

TEST(ZipReaderOtherTools, PythonZipfile) {
  ASSERT_TRUE(HaveTool("python3"));
  TempDir dir;
  WriteSources(dir);
  WriteFile(dir / "make.py", kPythonArchives);
  ASSERT_EQ(0, Shell("python3 '" + (dir / "make.py") + "' '" + (dir / "src") + "' '" + dir.path() + "'"));
  // These labels must match the table in kPythonArchives, which names the files.
  for (const char* a : {"py_deflated.zip", "py_stored.zip", "py_zip64.zip", "py_descriptor.zip",
                        "py_descriptor_zip64.zip"})
    ExpectSameFiles(dir / a, SourceFiles());

  std::string many = ReadFile(dir / "py_many.zip");
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(many.data()), many.size());
  // Only the directory matters for this archive, so it is opened without extracting its empty
  // entries.
  ZipReader reader(source);
  // A count cut to 16 bits would give 65600 - 65536 = 64. This has to be an ASSERT because back()
  // on an empty list is undefined.
  ASSERT_EQ(65600u, reader.Entries().size());
  EXPECT_EQ("f65599", reader.Entries().back().name);
}

TEST(ZipReaderOtherTools, SevenZip) {
  ASSERT_TRUE(HaveTool("7z")) << "7z (p7zip-full) is needed";
  TempDir dir;
  WriteSources(dir);
  // Ends after the switches that silence 7z, so each command below can add its own switches before
  // the archive name.
  std::string src = "cd '" + dir.path() + "/src' && 7z a -tzip -bd -bso0 -bsp0 ";
  // Files are named one by one, so the archive gets no folder entries.
  ASSERT_EQ(0, Shell(src + "../7z.zip readme.txt data.bin empty.txt docs/guide.txt docs/deep/note.txt"));
  ASSERT_EQ(0, Shell(src + "-mx=0 ../7z_stored.zip readme.txt data.bin empty.txt docs/guide.txt docs/deep/note.txt"));
  for (const char* a : {"7z.zip", "7z_stored.zip"}) ExpectSameFiles(dir / a, SourceFiles());

  // What 7z can write that the reader refuses: Deflate64, encryption (ZipCrypto and AES).
  ASSERT_EQ(0, Shell(src + "-mm=Deflate64 ../7z_d64.zip readme.txt"));
  ASSERT_EQ(0, Shell(src + "-psecret ../7z_crypt.zip readme.txt"));
  ASSERT_EQ(0, Shell(src + "-psecret -mem=AES256 ../7z_aes.zip readme.txt"));
  struct {
    const char* archive;
    const char* message;
  } refused[] = {
      {"7z_d64.zip", "Zip entry \"readme.txt\" uses compression method 9, which is not supported"},
      {"7z_crypt.zip", "Zip entry \"readme.txt\" is encrypted, which is not supported"},
      {"7z_aes.zip", "Zip entry \"readme.txt\" is encrypted, which is not supported"},
  };
  // An AES entry carries both the encryption flag and a method number of its own, so the message
  // expected for 7z_aes.zip also requires that encryption is reported ahead of the method.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.archive);
    Outcome out;
    Extract(ReadFile(dir / r.archive), out);
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(int(ZipFault::Unsupported), int(out.fault));
    EXPECT_EQ(r.message, out.message);
  }
}
