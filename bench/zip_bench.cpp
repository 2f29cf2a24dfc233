// In-memory throughput of the zip code: extracting a mixed archive to a sink
// that discards (with one worker thread and with the pool), reading a large
// directory, and writing an archive.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/streams.h"
#include "zip/format/extract.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

namespace {

// The same size, seed and kind give the same bytes, so runs work on equal data. The + 1 gives seed
// 0 a start of 1: the shifts and xors below would keep a zero state at zero for ever.
std::string Content(size_t size, unsigned seed, bool compressible) {
  std::string s;
  s.reserve(size);
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (compressible)
      s += "record " + std::to_string(x % 100000) + " value " + std::to_string(x >> 24) + "\n";
    else
      s.append(reinterpret_cast<const char*>(&x), 4);
  }
  // The last record or four-byte word may run past size; the excess is cut off.
  s.resize(size);
  return s;
}

// files entries of about average bytes, every third one incompressible.
std::vector<uint8_t> MakeArchive(int files, size_t average, int level, uint64_t* total) {
  TMemoryStream out;
  ZipWriter w(out, level);
  *total = 0;
  for (int i = 0; i < files; ++i) {
    // Sizes run from average / 2 to just under average / 2 + average: with average 40, from 20 to
    // 59, and entry 1 gets 20 + 7919 % 40 = 59.
    size_t size = average / 2 + (i * 7919u) % average;
    std::string c = Content(size, unsigned(i), i % 3 != 0);
    TMemoryStream in(std::vector<uint8_t>(c.begin(), c.end()));
    w.Add("dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".dat", in, 1600000000);
    *total += size;
  }
  w.Finish();
  return out.Bytes();
}

// Reports that nothing exists and takes every write without storing it, so the extraction is timed
// without disk work.
class NullTarget : public ExtractTarget {
 public:
  size_t MakeFolder(const std::vector<std::string>&) override { return 0; }
  void RemoveFolder(const std::vector<std::string>&) override {}
  bool Exists(const std::vector<std::string>&) override { return false; }
  std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>&) override {
    return std::unique_ptr<OutputFile>(new Null);
  }

 private:
  struct Null : OutputFile {
    void Write(const void* data, size_t n) override { benchmark::DoNotOptimize(data); }
    void WriteAt(uint64_t, const void* data, size_t) override { benchmark::DoNotOptimize(data); }
    void Close(int64_t) override {}
    bool Publish(bool) override { return true; }
  };
};

void BM_ExtractToNull(benchmark::State& state) {
  uint64_t total = 0;
  static std::vector<uint8_t> archive = MakeArchive(600, 100000, 6, &total);
  // The archive is built on the first call only, and only that call sets total. Later calls, for
  // calibration or the other thread count, find total at 0, so the first value is kept here.
  static uint64_t bytes = total;
  for (auto _ : state) {
    // The directory is read again in each pass and counts towards the time.
    MemoryZipSource source(archive.data(), archive.size());
    ZipReader reader(source);
    NullTarget target;
    ExtractOptions options;
    options.keep_folders = true;
    options.threads = unsigned(state.range(0));
    ExtractArchive(reader, target, options);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
// Worker threads: one, and the pool's own choice (0).
BENCHMARK(BM_ExtractToNull)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadDirectory(benchmark::State& state) {
  uint64_t total = 0;
  static std::vector<uint8_t> archive = MakeArchive(20000, 40, 1, &total);
  for (auto _ : state) {
    MemoryZipSource source(archive.data(), archive.size());
    ZipReader reader(source);
    benchmark::DoNotOptimize(reader.Entries().size());
  }
  // The count must match the number of entries given to MakeArchive above.
  state.SetItemsProcessed(int64_t(state.iterations() * 20000));
}
BENCHMARK(BM_ReadDirectory)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  std::string c = Content(8u << 20, 1, true);
  for (auto _ : state) {
    TMemoryStream out;
    ZipWriter w(out, int(state.range(0)));
    // Each pass copies the 8 MiB input into a new stream inside the timed loop, so that copy is
    // part of the figure.
    TMemoryStream in(std::vector<uint8_t>(c.begin(), c.end()));
    w.Add("file.dat", in, 1600000000);
    w.Finish();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * c.size()));
}
// The argument is the compression level passed to ZipWriter.
BENCHMARK(BM_Write)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
