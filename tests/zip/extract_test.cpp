// Planning an extraction: what lands where, and archives refused before
// anything is written because two entries would land on one name; progress
// reports and stopping.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/zip/memory_target.h"
#include "tests/zip/test_util.h"
#include "zip/format/block_table.h"
#include "zip/format/extract.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_writer.h"

using namespace ziptest;

namespace {

// The plan's landing paths, '|' between them, or the failure's message.
std::string Plan(const std::vector<std::string>& names, bool keep_folders, bool overwrite = true) {
  std::vector<RawEntry> entries;
  for (const std::string& n : names) {
    entries.push_back(Entry(n, n.back() == '/' ? "" : "content of " + n));
    entries.back().flags = 0x0800;  // UTF-8
  }
  RawZip z = BuildRaw(entries);
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  ExtractOptions options;
  options.keep_folders = keep_folders;
  options.overwrite = overwrite;
  std::string planned;
  try {
    for (const PlannedEntry& p : PlanExtraction(reader, options).entries)
      planned += (planned.empty() ? "" : "|") + MemoryTarget::Join(p.path);
  } catch (const EZipFault& e) {
    EXPECT_EQ(int(ZipFault::DuplicateName), int(e.Fault())) << e.Message();
    // Extraction refuses the same way, writing nothing.
    MemoryTarget target;
    try {
      ExtractArchive(reader, target, options);
      ADD_FAILURE() << "extracted what the plan refused";
    } catch (const EZipFault& again) {
      EXPECT_EQ(e.Message(), again.Message());
    }
    EXPECT_TRUE(target.files.empty() && target.folders.empty());
    return e.Message();
  }
  return planned;
}

std::string Collide(const std::string& a, const std::string& b) {
  return "Zip entries \"" + a + "\" and \"" + b + "\" would be written under the same name";
}

}  // namespace

TEST(PlanExtraction, EntriesLandingOnOneNameRefuseTheArchive) {
  struct {
    std::vector<std::string> names;
    bool keep_folders;
    std::string expected;
  } cases[] = {
      // Without folders only the last name counts.
      {{"a/readme.txt", "b/readme.txt"}, false, Collide("a/readme.txt", "b/readme.txt")},
      {{"a/readme.txt", "b/README.TXT"}, false, Collide("a/readme.txt", "b/README.TXT")},
      {{"a/readme.txt", "b/README.TXT"}, true, "a/readme.txt|b/README.TXT"},
      {{"one.txt", "one.txt"}, false, Collide("one.txt", "one.txt")},
      {{"x/", "x"}, false, "x"},  // the folder entry lands nowhere
      // Case as Windows folds it, beyond ASCII: "Файл.txt" and "ФАЙЛ.TXT", "é" and "É".
      {{"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT"}, false,
       Collide("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT")},
      {{"caf\xC3\xA9", "CAF\xC3\x89"}, false, Collide("caf\xC3\xA9", "CAF\xC3\x89")},
      {{"stra\xC3\x9F" "e", "STRASSE"}, false, "stra\xC3\x9F" "e|STRASSE"},  // no multi-letter folding
      // With folders, whole paths; a file and a folder of one name collide.
      {{"docs/a.txt", "DOCS/A.TXT"}, true, Collide("docs/a.txt", "DOCS/A.TXT")},
      {{"docs/a.txt", "Docs/b.txt", "DOCS/"}, true, "docs/a.txt|Docs/b.txt|DOCS"},
      {{"docs/", "Docs/"}, true, "docs|Docs"},
      {{"docs", "docs/"}, true, Collide("docs", "docs/")},
      {{"docs/", "DOCS"}, true, Collide("docs/", "DOCS")},
      {{"docs", "Docs/inner.txt"}, true, Collide("docs", "Docs/inner.txt")},
      {{"docs/inner.txt", "DOCS"}, true, Collide("docs/inner.txt", "DOCS")},
      {{"a/b/c.txt", "A/B"}, true, Collide("a/b/c.txt", "A/B")},
      // The first collision in archive order is the one named.
      {{"a", "b", "B", "A"}, false, Collide("b", "B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names[0] + " " + c.names[1] + (c.keep_folders ? " with folders" : ""));
    EXPECT_EQ(c.expected, Plan(c.names, c.keep_folders));
  }
  // Leaving existing files alone changes nothing: both would still be written.
  EXPECT_EQ(Collide("a.txt", "A.txt"), Plan({"a.txt", "A.txt"}, false, false));
}

TEST(PlanExtraction, TotalCountsTheFilesThatLand) {
  RawZip z = BuildRaw({Entry("docs/", ""), Entry("docs/a.txt", Sample(3000)), Entry("b.bin", Sample(700), 0)});
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  ExtractOptions flat, keep;
  keep.keep_folders = true;
  EXPECT_EQ(2u, PlanExtraction(reader, flat).entries.size());
  EXPECT_EQ(3700u, PlanExtraction(reader, flat).total_bytes);
  EXPECT_EQ(3u, PlanExtraction(reader, keep).entries.size());
  EXPECT_EQ(3700u, PlanExtraction(reader, keep).total_bytes);
}

// ------------------------------------------------------------ progress and stopping

namespace {

struct Call {
  uint64_t done, total;
  std::string entry;
};

// An archive of count entries of about size bytes, each in a folder of its own.
std::vector<RawEntry> Numbered(int count, size_t size) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%02d.txt", i, i);
    entries.push_back(Entry(name, Sample(size, unsigned(i + 1))));
  }
  return entries;
}

// A memory target whose file at one path (names joined by '/') holds its
// second write until the gate opens (or 20 seconds pass, which the test
// reports): so a test can wait for a report made while that file is being
// written, whatever the machine's speed.
class GatedTarget : public MemoryTarget {
 public:
  explicit GatedTarget(std::string path) : path_(std::move(path)) {}
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool TimedOut() const { return timed_out_; }
  std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path) override {
    auto file = std::make_unique<File>(*this, MemoryTarget::CreateOutput(path), Join(path) == path_);
    return file;
  }

 private:
  struct File : OutputFile {
    File(GatedTarget& owner, std::unique_ptr<OutputFile> inner, bool gated)
        : owner(owner), inner(std::move(inner)), gated(gated) {}
    void Write(const void* data, size_t count) override {
      if (gated && ++writes == 2) owner.Wait();
      inner->Write(data, count);
    }
    void WriteAt(uint64_t offset, const void* data, size_t count) override {
      if (gated && ++writes == 2) owner.Wait();
      inner->WriteAt(offset, data, count);
    }
    void Close(int64_t t) override { inner->Close(t); }
    bool Publish(bool replace) override { return inner->Publish(replace); }
    GatedTarget& owner;
    std::unique_ptr<OutputFile> inner;
    bool gated;
    std::atomic<int> writes{0};  // the blocks of an entry in blocks come from several threads
  };
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!opened_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; })) timed_out_ = true;
  }
  std::string path_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool timed_out_ = false;
};

// The archive of one entry of content: one stream, or in blocks of 64 KB.
std::string OneEntry(const std::string& content, bool in_blocks) {
  if (!in_blocks) return BuildRaw({Entry("big.bin", content)}).bytes;
  TMemoryStream out;
  ZipWriter writer(out, 6);
  writer.AddInBlocks("big.bin", content.size(), 0, 64 << 10,
                     [&](ByteSink& sink) { sink.Write(content.data(), content.size()); });
  writer.Finish();
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

}  // namespace

TEST(ExtractProgress, ReportedAtTheStartWhileOneLargeEntryIsWrittenAndAtTheEnd) {
  for (bool in_blocks : {false, true}) {
    SCOPED_TRACE(in_blocks ? "in blocks" : "one stream");
    const uint64_t total = 3u << 20;
    std::string zip = OneEntry(Sample(total), in_blocks);
    MemoryZipSource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
    ZipReader reader(source);
    ASSERT_EQ(in_blocks, blocktable::Parse(reader.Entries()[0]).Count() > 0);
    GatedTarget target("big.bin");
    std::vector<Call> calls;
    ExtractArchive(reader, target, ExtractOptions(), [&](uint64_t done, uint64_t all, const std::string& entry) {
      calls.push_back({done, all, entry});
      if (done > 0 && done < all) target.Open();
      return true;
    });
    EXPECT_FALSE(target.TimedOut()) << "no report while the entry was being written";
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(0u, calls.front().done);
    EXPECT_EQ(total, calls.back().done);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(total, calls[i].total);
      EXPECT_EQ("big.bin", calls[i].entry);
      if (i > 0) {
        EXPECT_LE(calls[i - 1].done, calls[i].done);
      }
    }
    EXPECT_EQ(Sample(total), target.files["big.bin"]);
  }
}

TEST(ExtractProgress, StoppingInsideAnEntryInBlocksLeavesNoneOfItsFile) {
  std::string zip = OneEntry(Sample(3u << 20), true);
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
  ZipReader reader(source);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    GatedTarget target("big.bin");
    ExtractOptions options;
    options.threads = threads;
    try {
      ExtractArchive(reader, target, options, [&](uint64_t done, uint64_t, const std::string&) {
        if (done == 0) return true;
        target.Open();
        return false;
      });
      ADD_FAILURE() << "not stopped";
    } catch (const EZipFault& e) {
      EXPECT_EQ(int(ZipFault::Cancelled), int(e.Fault()));
    }
    EXPECT_FALSE(target.TimedOut());
    EXPECT_TRUE(target.published.empty());
    EXPECT_EQ(0u, target.open_temporaries);
  }
}

TEST(ExtractProgress, StoppingKeepsTheEntriesBeforeAndNothingAfter) {
  RawZip z = BuildRaw(Numbered(16, 400000));
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  for (unsigned threads : {1u, 3u, 8u}) {
    for (size_t stop : {size_t(0), size_t(5), size_t(15)}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", stop in entry " + std::to_string(stop));
      const std::string& name = reader.Entries()[stop].name;
      GatedTarget target(name);
      ExtractOptions options;
      options.keep_folders = true;
      options.threads = threads;
      try {
        ExtractArchive(reader, target, options, [&](uint64_t, uint64_t, const std::string& entry) {
          if (entry != name) return true;
          target.Open();
          return false;
        });
        ADD_FAILURE() << "not stopped";
      } catch (const EZipFault& e) {
        EXPECT_EQ(int(ZipFault::Cancelled), int(e.Fault()));
        EXPECT_EQ("Extraction cancelled", e.Message());
      }
      EXPECT_FALSE(target.TimedOut());
      // The entries before the one being written are in place, in archive
      // order, and their folders are all that stays.
      std::vector<std::string> in_place, folders;
      for (size_t i = 0; i < stop; ++i) {
        in_place.push_back(reader.Entries()[i].name);
        folders.push_back(reader.Entries()[i].name.substr(0, 3));
      }
      EXPECT_EQ(in_place, target.published);
      EXPECT_EQ(folders, target.folders);
      EXPECT_EQ(0u, target.open_temporaries);
    }
  }
}

TEST(ExtractProgress, AnExceptionFromProgressStopsTheExtractionAndIsPassedOn) {
  RawZip z = BuildRaw(Numbered(10, 300000));
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  const std::string& name = reader.Entries()[3].name;
  GatedTarget target(name);
  ExtractOptions options;
  options.keep_folders = true;  // the gate takes the entry's name as its path
  EXPECT_THROW(ExtractArchive(reader, target, options,
                              [&](uint64_t, uint64_t, const std::string& entry) -> bool {
                                if (entry != name) return true;
                                target.Open();
                                throw std::runtime_error("from progress");
                              }),
               std::runtime_error);
  EXPECT_EQ(3u, target.published.size());
  EXPECT_EQ(0u, target.open_temporaries);
}

// ------------------------------------------------------------ the pool

namespace {

// 64 entries; the 21st is large and its CRC is wrong, which shows only at its
// end, while two later ones are damaged at their first bytes and so fail
// first in time whenever several threads run.
std::vector<RawEntry> DamagedInTheMiddle() {
  std::vector<RawEntry> entries = Numbered(64, 20000);
  entries[20] = Entry("d20/f20.txt", Sample(4u << 20, 20));
  entries[20].crc ^= 1;
  entries[20].crc_set = true;
  for (int late : {40, 50}) {
    entries[late].data = std::string("\xFF\xFF\xFF\xFF", 4);
    entries[late].data_set = true;
    entries[late].compressed = 4;
    entries[late].uncompressed = 100;
    entries[late].sizes_set = true;
  }
  for (RawEntry& e : entries)
    if (!e.crc_set) e.crc = Crc(e.content);
  return entries;
}

}  // namespace

TEST(ExtractPool, TheFirstFailingEntryInArchiveOrderIsReportedWhateverTheThreadsDo) {
  RawZip z = BuildRaw(DamagedInTheMiddle());
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  std::vector<std::string> before, folders;
  for (size_t i = 0; i < 20; ++i) {
    before.push_back(reader.Entries()[i].name);
    folders.push_back(reader.Entries()[i].name.substr(0, 3));
  }
  folders.push_back("d20");  // made for the failing entry, as one-by-one extraction would
  for (unsigned threads : {1u, 2u, 8u}) {
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", round " + std::to_string(round));
      MemoryTarget target;
      ExtractOptions options;
      options.keep_folders = true;
      options.threads = threads;
      try {
        ExtractArchive(reader, target, options);
        ADD_FAILURE() << "accepted";
      } catch (const EZipFault& e) {
        ASSERT_EQ("CRC mismatch in zip entry \"d20/f20.txt\"", e.Message());
      }
      ASSERT_EQ(before, target.published);
      ASSERT_EQ(folders, target.folders);
      ASSERT_EQ(0u, target.open_temporaries);
    }
  }
}

TEST(ExtractPool, ResultsAreThoseOfOneByOneExtraction) {
  RawZip z = BuildRaw(Numbered(40, 30000));
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
  ZipReader reader(source);
  for (unsigned threads : {1u, 8u}) {
    MemoryTarget target;
    ExtractOptions options;
    options.threads = threads;
    ExtractResult r = ExtractArchive(reader, target, options);
    EXPECT_EQ(40u, r.extracted);
    ASSERT_EQ(40u, target.published.size());
    for (size_t i = 0; i < 40; ++i) {
      EXPECT_EQ(reader.Entries()[i].name.substr(4), target.published[i]);  // flat: renamed in archive order
      EXPECT_EQ(Sample(30000, unsigned(i + 1)), target.files[target.published[i]]);
    }
  }
}
