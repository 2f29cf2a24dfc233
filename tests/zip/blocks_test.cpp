// Entries in independent blocks (zip/format/block_table.h): written by the
// writer, read by Info-ZIP unzip as plain zip, inflated block by block by the
// extraction on several threads; block tables that lie are ignored or
// refused, never trusted; a damaged block is refused with nothing left.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/streams.h"
#include "tests/zip/memory_target.h"
#include "tests/zip/test_util.h"
#include "zip/format/block_table.h"
#include "zip/format/extract.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

using namespace ziptest;

namespace {

// Small blocks keep the test data small while still giving many blocks: an entry of 7 * 4096 + 3 =
// 28675 bytes makes 8 of them, the last holding 3 bytes.
constexpr uint32_t kBlock = 4096;

// One entry for Archive to write. in_blocks defaults to true, so {name, bytes} alone asks for an
// entry in blocks and a plain one has to say false.
struct Content {
  std::string name, bytes;
  bool in_blocks = true;
};

// An archive of the contents, those in_blocks written in blocks of block_bytes.
std::string Archive(const std::vector<Content>& contents, uint32_t block_bytes = kBlock) {
  TMemoryStream out;
  ZipWriter writer(out, 6);
  for (const Content& c : contents) {
    if (c.in_blocks) {
      // The size is declared before the callback delivers any bytes, and the writer holds the
      // callback to it: see the last test.
      writer.AddInBlocks(c.name, c.bytes.size(), 1000000000, block_bytes,
                         [&](ByteSink& sink) { sink.Write(c.bytes.data(), c.bytes.size()); });
    } else {
      TMemoryStream in(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
      writer.Add(c.name, in, 1000000000);
    }
  }
  // The zip directory comes after all the entries, so the bytes may be taken only once Finish has
  // run. FindTable starts from that directory.
  writer.Finish();
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

// Text that deflates well with random bytes between, so that blocks differ in
// their compressed sizes.
std::string Mixed(size_t size, unsigned seed) {
  std::string s = Sample(size, seed);
  unsigned x = seed;
  // Every 97th byte is replaced, about 42 in each block of 4096. The generator is seeded by the
  // caller and unsigned overflow wraps, so the same size and seed give the same bytes on every
  // run. The top byte is used because the low bits of such a generator repeat after short periods.
  for (size_t i = 0; i < s.size(); i += 97) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 24);
  }
  return s;
}

// What the memory target held when the extraction ended, whether it succeeded or failed, so that a
// test can check what a refused archive left behind.
struct Extracted {
  std::map<std::string, std::string> files;
  std::vector<std::string> published;
  int fault = 0;  // the ZipFault, 0 when it succeeded
  size_t open_temporaries = 0;
};

// look gets the reader after the directory is read and before anything is extracted. A fault from
// the ZipReader constructor or from look is not caught here and fails the test; only faults of
// ExtractArchive itself become a result.
Extracted Extract(const std::string& zip, unsigned threads,
                  const std::function<void(const ZipReader&)>& look = nullptr) {
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
  ZipReader reader(source);
  if (look) look(reader);
  MemoryTarget target;
  ExtractOptions options;
  options.threads = threads;
  Extracted result;
  try {
    ExtractArchive(reader, target, options);
  } catch (const EZipFault& e) {
    result.fault = int(e.Fault());
  }
  // Copied after the catch, so these are filled in for a failed run too.
  result.files = target.files;
  result.published = target.published;
  result.open_temporaries = target.open_temporaries;
  return result;
}

// Where the first directory record with a block table has the table's data
// (after the field's id and length), and that record's entry's data.
struct TableField {
  size_t at = 0, length = 0;
};
// Walks the central directory by hand instead of through ZipReader, because the tests need byte
// positions in the archive to overwrite. If there is no table it records a failure and returns
// zeros.
TableField FindTable(const std::string& zip) {
  // The casts to uint8_t matter: where char is signed, a byte of 0x80 or more would otherwise
  // spread ones over the higher bits.
  auto u16 = [&](size_t at) { return size_t(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The end record is 22 bytes when the archive has no comment, which holds for what Archive
  // writes. Its field at 16 is the offset of the directory.
  size_t end = zip.size() - 22;
  for (size_t record = u32(end + 16); record < end;
       record += 46 + u16(record + 28) + u16(record + 30) + u16(record + 32)) {
    // A directory record is 46 fixed bytes, then the name, the extra fields and a comment, whose
    // lengths are at 28, 30 and 32. Each extra field is a 2-byte id, a 2-byte length and the data,
    // so the next one starts 4 + length bytes on.
    size_t extra = record + 46 + u16(record + 28), extra_end = extra + u16(record + 30);
    for (size_t f = extra; f + 4 <= extra_end; f += 4 + u16(f + 2))
      if (u16(f) == blocktable::kExtraId) return {f + 4, u16(f + 2)};
  }
  ADD_FAILURE() << "no block table";
  return {};
}

// Overwrites four bytes in place, lowest byte first, so the archive keeps its length and all other
// offsets stay true. Get32 reads the same order back.
void Put32(std::string& zip, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = char(v >> (8 * i));
}
uint32_t Get32(const std::string& zip, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(zip[at + i])) << (8 * i);
  return v;
}
// Offsets of the table's fields within its data.
constexpr size_t kBlockBytesAt = 1, kCountAt = 5;
// The tests below also rely on the layout inside a record: it begins with the block's offset,
// whose byte at 4 counts units of 4 GiB, and a checksum starts at 8.
size_t RecordAt(size_t block) { return blocktable::kHeaderBytes + block * blocktable::kRecordBytes; }

}  // namespace

TEST(Blocks, EveryLengthAroundTheBlockBoundaryComesBackWholeOnAnyNumberOfThreads) {
  const size_t sizes[] = {1,          kBlock - 1,     kBlock,        kBlock + 1, 2 * kBlock - 1,
                          2 * kBlock, 2 * kBlock + 1, 7 * kBlock + 3};
  for (size_t size : sizes) {
    std::string bytes = Mixed(size, unsigned(size));
    // A plain entry before and after, so that the blocks share the pool.
    std::string zip =
        Archive({{"before.txt", Sample(5000), false}, {"big.bin", bytes}, {"after.txt", Sample(300), false}});
    for (unsigned threads : {0u, 1u, 3u, 8u}) {  // 0: as many as the cores
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      Extracted x = Extract(zip, threads, [&](const ZipReader& reader) {
        const ZipEntry& e = reader.Entries()[1];
        // Division rounding up: 4096 bytes give 1 block, 4097 give 2 and 28675 give 8.
        EXPECT_EQ((size + kBlock - 1) / kBlock, blocktable::Parse(e).Count());
        EXPECT_EQ(0u, blocktable::Parse(reader.Entries()[0]).Count());
        // The entry is one stream as well.
        struct Collect : ByteSink {
          std::string got;
          void Write(const void* data, size_t count) override { got.append(static_cast<const char*>(data), count); }
        } whole;
        // Extract is not const, but the reader behind this reference is a non-const local of the
        // helper, so casting the const away is allowed.
        const_cast<ZipReader&>(reader).Extract(e, whole);
        EXPECT_EQ(bytes, whole.got);
      });
      EXPECT_EQ(0, x.fault);
      EXPECT_EQ(bytes, x.files["big.bin"]);
      EXPECT_EQ(Sample(5000), x.files["before.txt"]);
      // Publication follows archive order on any number of threads, even if the short after.txt is
      // ready before the blocks of big.bin are.
      EXPECT_EQ((std::vector<std::string>{"before.txt", "big.bin", "after.txt"}), x.published);
    }
  }
}

// Blocks go on every core, but no more than kMaxExtractThreads write small
// files at once, however many workers the blocks brought.
TEST(Blocks, SmallFilesAreWrittenByNoMoreThreadsAtOnceThanWithoutBlocks) {
  // Wraps each file except big.bin to count the Write calls running at the same moment; most keeps
  // the highest count seen.
  struct CountingTarget : MemoryTarget {
    std::atomic<unsigned> writing{0}, most{0};
    struct File : OutputFile {
      CountingTarget& target;
      std::unique_ptr<OutputFile> file;
      File(CountingTarget& t, std::unique_ptr<OutputFile> f) : target(t), file(std::move(f)) {}
      void Write(const void* data, size_t count) override {
        unsigned now = ++target.writing;
        // Raises most to now without a lock. A failed exchange reloads seen, so the loop ends once
        // this thread has stored its count or another has stored one at least as high: with now at
        // 3 and most raised to 4 meanwhile, nothing is written.
        for (unsigned seen = target.most; now > seen && !target.most.compare_exchange_weak(seen, now);) {
        }
        // Holds the count up long enough for writes on other threads to overlap this one. Writes
        // to memory are so short that too many writers could otherwise go unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        file->Write(data, count);
        --target.writing;
      }
      void WriteAt(uint64_t offset, const void* data, size_t count) override { file->WriteAt(offset, data, count); }
      void Close(int64_t time) override { file->Close(time); }
      bool Publish(bool replace) override { return file->Publish(replace); }
    };
    std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path) override {
      std::unique_ptr<OutputFile> file = MemoryTarget::CreateOutput(path);
      if (path.back() == "big.bin") return file;  // written by blocks, through WriteAt
      return std::make_unique<File>(*this, std::move(file));
    }
  };
  // The large entry comes first, with 64 blocks to bring in workers, and 64 small files follow for
  // those workers to pick up.
  std::vector<Content> contents{{"big.bin", Mixed(64 * kBlock, 3)}};
  for (int i = 0; i < 64; ++i) contents.push_back({"f" + std::to_string(i) + ".txt", Sample(100 + i, i), false});
  std::string zip = Archive(contents);
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
  ZipReader reader(source);
  CountingTarget target;
  ExtractArchive(reader, target, ExtractOptions());
  EXPECT_EQ(contents.size(), target.files.size());
  for (const Content& c : contents) EXPECT_EQ(c.bytes, target.files[c.name]) << c.name;
  // Shows that the counter was in use at all; the upper limit alone would also hold for a count
  // stuck at 0.
  EXPECT_GE(target.most.load(), 1u);
  EXPECT_LE(target.most.load(), kMaxExtractThreads);
}

TEST(Blocks, EachBlockRecordsItsPlaceAndTheChecksumsOfItsBytes) {
  std::string bytes = Mixed(3 * kBlock + 10, 7);
  std::string zip = Archive({{"big.bin", bytes}});
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
  ZipReader reader(source);
  const ZipEntry& e = reader.Entries()[0];
  const blocktable::Table table = blocktable::Parse(e);
  ASSERT_EQ(4u, table.Count());
  EXPECT_EQ(kBlock, table.block_bytes);
  for (size_t b = 0; b < 4; ++b) {
    // substr stops at the end of the string, so the fourth part is the remaining 10 bytes of
    // 12298.
    std::string part = bytes.substr(b * kBlock, kBlock);
    EXPECT_EQ(Crc(part), table.blocks[b].crc32) << b;
    EXPECT_EQ(Sha256::Of(part.data(), part.size()), table.blocks[b].sha256) << b;
    // Each block inflates on its own from its offset.
    blocktable::Span span = table.SpanOf(b);
    std::string compressed = zip.substr(size_t(e.data_offset + span.input_offset), size_t(span.input_bytes));
    z_stream z{};
    // Negative window bits select raw deflate, the form zip stores. Each block gets a new stream
    // with an empty window, so a block referring back to bytes of an earlier one would fail.
    ASSERT_EQ(Z_OK, inflateInit2(&z, -MAX_WBITS));
    // One byte more than expected, so that a block inflating to too much shows up in total_out
    // instead of being cut to the right length.
    std::string out(part.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(&compressed[0]);
    z.avail_in = uInt(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    // The return code is not compared, since only the last block can reach the end of the deflate
    // stream. The checks are that all input was used and that the output matches.
    inflate(&z, Z_SYNC_FLUSH);
    EXPECT_EQ(0u, z.avail_in) << b;
    EXPECT_EQ(part, out.substr(0, z.total_out)) << b;
    inflateEnd(&z);
  }
}

TEST(Blocks, InfoZipUnzipReadsTheArchiveAsAnyOther) {
  ASSERT_TRUE(HaveTool("unzip"));
  TempDir dir;
  std::string bytes = Mixed(9 * kBlock + 123, 3);
  WriteFile(dir / "blocks.zip", Archive({{"small.txt", "small", false}, {"big.bin", bytes}}));
  EXPECT_EQ(0, Shell("unzip -tq '" + dir / "blocks.zip" + "' >/dev/null"));
  EXPECT_EQ(0, Shell("cd '" + dir.path() + "' && unzip -q blocks.zip big.bin"));
  EXPECT_EQ(bytes, ReadFile(dir / "big.bin"));
}

TEST(Blocks, AFlippedByteInAnyBlockIsRefusedWithNothingLeft) {
  std::string bytes = Mixed(4 * kBlock + 500, 11);
  std::string zip = Archive({{"first.txt", Sample(100), false}, {"big.bin", bytes}, {"last.txt", Sample(100), false}});
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
  ZipReader reader(source);
  const ZipEntry& e = reader.Entries()[1];
  const blocktable::Table table = blocktable::Parse(e);
  ASSERT_EQ(5u, table.Count());
  for (size_t b = 0; b < table.Count(); ++b) {
    blocktable::Span span = table.SpanOf(b);
    // The first byte, the middle one and the last: block headers, codes,
    // and the full flush's marker. The lowest bit: the last byte of the
    // stream may hold unused bits above the ones it uses.
    for (uint64_t at :
         {span.input_offset, span.input_offset + span.input_bytes / 2, span.input_offset + span.input_bytes - 1}) {
      SCOPED_TRACE("block " + std::to_string(b) + ", byte " + std::to_string(at));
      std::string damaged = zip;
      damaged[size_t(e.data_offset + at)] ^= 0x01;
      for (unsigned threads : {1u, 4u}) {
        Extracted x = Extract(damaged, threads);
        // A flipped bit can make the deflate data invalid, or leave it valid but decoding to other
        // bytes, which only a checksum catches. Either fault is right.
        EXPECT_TRUE(x.fault == int(ZipFault::EntryDamaged) || x.fault == int(ZipFault::CrcMismatch)) << x.fault;
        // first.txt precedes the damaged entry and stays; last.txt must not appear, even if
        // another thread had already finished it.
        EXPECT_EQ(std::vector<std::string>{"first.txt"}, x.published);
        EXPECT_EQ(0u, x.open_temporaries);
      }
    }
  }
}

TEST(Blocks, ATableThatDoesNotFitItsEntryIsIgnoredAndTheEntryReadAsOneStream) {
  std::string bytes = Mixed(3 * kBlock + 700, 5);
  const std::string zip = Archive({{"big.bin", bytes}});
  const TableField t = FindTable(zip);
  // 12988 bytes make 4 blocks. The test stops here if the table has another size, because the lies
  // below write into records 0 to 3 by position.
  ASSERT_EQ(blocktable::kHeaderBytes + 4 * blocktable::kRecordBytes, t.length);
  const uint32_t offset1 = Get32(zip, t.at + RecordAt(1));
  const uint32_t offset3 = Get32(zip, t.at + RecordAt(3));
  // Each lie breaks one rule that a table must keep. With blocks of 2048, for example, four hold
  // only 8192 of the 12988 bytes; with blocks of 8192, two would be enough and the last would have
  // nothing to hold.
  const struct {
    const char* what;
    std::function<void(std::string&)> lie;
  } cases[] = {
      {"another version", [&](std::string& z) { z[t.at] = 2; }},
      {"no block size", [&](std::string& z) { Put32(z, t.at + kBlockBytesAt, 0); }},
      {"blocks too small to hold the entry", [&](std::string& z) { Put32(z, t.at + kBlockBytesAt, kBlock / 2); }},
      {"blocks so large that the last is empty", [&](std::string& z) { Put32(z, t.at + kBlockBytesAt, 2 * kBlock); }},
      {"a count the field's length does not hold", [&](std::string& z) { Put32(z, t.at + kCountAt, 5); }},
      {"no blocks", [&](std::string& z) { Put32(z, t.at + kCountAt, 0); }},
      {"a first block that does not start the data", [&](std::string& z) { Put32(z, t.at + RecordAt(0), 1); }},
      {"two blocks at one offset", [&](std::string& z) { Put32(z, t.at + RecordAt(2), offset1); }},
      {"blocks out of order", [&](std::string& z) { Put32(z, t.at + RecordAt(1), offset3); }},
      {"a block past the entry's data", [&](std::string& z) { Put32(z, t.at + RecordAt(3), 0x7FFFFFFF); }},
      {"a block's offset past 4 GiB", [&](std::string& z) { z[t.at + RecordAt(3) + 4] = 1; }},
      {"block sums that do not make the entry's", [&](std::string& z) { z[t.at + RecordAt(2) + 8] ^= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string lying = zip;
    c.lie(lying);
    // A count of 0 is how Parse reports a table it does not accept. The compressed data is
    // untouched, so the entry must still come out whole.
    Extracted x = Extract(lying, 4, [](const ZipReader& reader) { EXPECT_EQ(0u, blocktable::Parse(reader.Entries()[0]).Count()); });
    EXPECT_EQ(0, x.fault);
    EXPECT_EQ(bytes, x.files["big.bin"]);
  }
}

TEST(Blocks, ATableThatFitsButLiesAboutWhereItsBlocksEndIsRefused) {
  std::string bytes = Mixed(3 * kBlock + 700, 9);
  const std::string zip = Archive({{"big.bin", bytes}});
  const TableField t = FindTable(zip);
  // Block 0 is left out: a first offset other than 0 gets the table ignored, as tested above.
  // Moving a later start by one byte keeps the order and the ranges plausible, so Parse accepts
  // all 4 blocks, but the block before now ends at the wrong byte too.
  for (size_t b = 1; b < 4; ++b) {
    for (int shift : {-1, 1}) {
      SCOPED_TRACE("block " + std::to_string(b) + " moved by " + std::to_string(shift));
      std::string lying = zip;
      // The sum is done in int64_t so that a shift of -1 is plain signed arithmetic before the
      // result is narrowed again.
      Put32(lying, t.at + RecordAt(b), uint32_t(int64_t(Get32(zip, t.at + RecordAt(b))) + shift));
      Extracted x = Extract(lying, 4, [](const ZipReader& reader) { EXPECT_EQ(4u, blocktable::Parse(reader.Entries()[0]).Count()); });
      EXPECT_TRUE(x.fault == int(ZipFault::EntryDamaged) || x.fault == int(ZipFault::CrcMismatch)) << x.fault;
      EXPECT_TRUE(x.files.empty());
      EXPECT_EQ(0u, x.open_temporaries);
    }
  }
}

TEST(Blocks, TheWriterRefusesBytesBeyondTheDeclaredSizeAndShortOfIt) {
  // 4095 and 4097 bytes against a declared 4096, in blocks of 1024: the first leaves the fourth
  // block one byte short, the second has a byte left over after four full blocks.
  for (size_t given : {size_t(kBlock - 1), size_t(kBlock + 1)}) {
    TMemoryStream out;
    ZipWriter writer(out, 6);
    std::string bytes = Sample(given);
    try {
      writer.AddInBlocks("big.bin", kBlock, 0, kBlock / 4,
                         [&](ByteSink& sink) { sink.Write(bytes.data(), bytes.size()); });
      ADD_FAILURE() << given << " bytes taken for " << kBlock;
    } catch (const EZipFault& e) {
      EXPECT_EQ(int(ZipFault::EntryDamaged), int(e.Fault())) << e.Message();
    }
  }
}
