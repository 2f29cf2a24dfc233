// Throughput of the LZRW1-KH block codec beside LZ4 and memcpy, and of the
// checksum of the setup data beside zlib's crc32, measured in one run over the
// same blocks of 32783 bytes cut from real files of the kind the
// codec carries: executables, libraries and text. The corpus is the files
// listed in KQ_FILESTORE_CORPUS (colon-separated; a folder stands for the
// files directly in it), else a default set from the build. Only programs,
// libraries and text count: archives, pictures and setup programs with their
// payload hold data that is compressed already and travels as it is. Before
// timing, every block is checked to pack exactly like the plain compressor
// and to unpack to itself. Prints the ratios against the targets and exits
// non-zero when one is missed.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "filestore/LZRW1KH.h"
#include "filestore/crc32.h"
#include "tests/filestore/lzrw1kh_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = lzrw1kh::kMaxBlockInput;
constexpr size_t kMaxFileBytes = 8u << 20;
constexpr size_t kMaxCorpusBytes = 32u << 20;

struct Corpus {
  std::vector<Bytes> blocks;      // input blocks
  std::vector<Bytes> packed;      // LZRW1-KH stored blocks
  std::vector<Bytes> lz4;         // LZ4 blocks
  size_t input_bytes = 0, packed_bytes = 0, lz4_bytes = 0, files = 0;
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

// Programs, libraries and text; native programs have no extension.
bool Wanted(const std::filesystem::path& path) {
  static const std::set<std::string> extensions = {".exe", ".dll", ".txt", ".cpp", ".h", ".md", ".dfm", ""};
  std::string name = path.filename().string();
  if (name == "setup.exe") return false;  // the payload inside is compressed already
  return extensions.count(path.extension().string()) > 0;
}

void AddFile(Corpus& c, const std::filesystem::path& path) {
  if (!Wanted(path)) return;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFileBytes || c.input_bytes + size > kMaxCorpusBytes) return;
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    size_t n = std::min(kBlock, bytes.size() - at);
    c.blocks.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
    c.input_bytes += n;
  }
  ++c.files;
}

bool BuildCorpus() {
  Corpus& c = TheCorpus();
  const char* env = std::getenv("KQ_FILESTORE_CORPUS");
  std::string list = env && *env ? env : KQ_BENCH_DEFAULT_CORPUS;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::filesystem::path p = list.substr(start, end - start);
    start = end + 1;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> found;
      for (auto it = std::filesystem::directory_iterator(p, ec); !ec && it != decltype(it)(); it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path());
      std::sort(found.begin(), found.end());
      for (const auto& f : found) AddFile(c, f);
    } else if (std::filesystem::is_regular_file(p, ec)) {
      AddFile(c, p);
    }
  }
  if (c.blocks.empty()) {
    std::fprintf(stderr, "filestore_bench: no corpus files found in %s\n", list.c_str());
    return false;
  }
  Bytes out(kBlock);
  for (const Bytes& b : c.blocks) {
    Bytes stored(b.size() + lzrw1kh::kPackSlackBytes);
    stored.resize(PackBlock(b.data(), stored.data(), b.size()));
    if (stored != lzrw1kh_reference::Pack(b.data(), b.size())) {
      std::fprintf(stderr, "filestore_bench: PackBlock differs from the plain compressor\n");
      return false;
    }
    size_t n = UnpackBlock(stored.data(), out.data(), stored.size());
    if (n != b.size() || std::memcmp(out.data(), b.data(), n) != 0) {
      std::fprintf(stderr, "filestore_bench: a block does not round-trip\n");
      return false;
    }
    c.packed_bytes += stored.size();
    c.packed.push_back(std::move(stored));
    Bytes l(size_t(LZ4_compressBound(int(b.size()))));
    l.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(b.data()), reinterpret_cast<char*>(l.data()),
                                         int(b.size()), int(l.size()))));
    c.lz4_bytes += l.size();
    c.lz4.push_back(std::move(l));
  }
  return true;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TheCorpus().input_bytes)); }

void BM_PackBlock(benchmark::State& state) {
  Bytes out(kBlock + lzrw1kh::kPackSlackBytes);
  for (auto _ : state)
    for (const Bytes& b : TheCorpus().blocks) benchmark::DoNotOptimize(PackBlock(b.data(), out.data(), b.size()));
  SetBytes(state);
}

void BM_UnpackBlock(benchmark::State& state) {
  Bytes out(kBlock);
  for (auto _ : state)
    for (const Bytes& s : TheCorpus().packed) benchmark::DoNotOptimize(UnpackBlock(s.data(), out.data(), s.size()));
  SetBytes(state);
}

void BM_LZ4_compress_default(benchmark::State& state) {
  Bytes out(static_cast<size_t>(LZ4_compressBound(int(kBlock))));
  for (auto _ : state)
    for (const Bytes& b : TheCorpus().blocks)
      benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(b.data()),
                                                    reinterpret_cast<char*>(out.data()), int(b.size()), int(out.size())));
  SetBytes(state);
}

void BM_LZ4_decompress_safe(benchmark::State& state) {
  Bytes out(kBlock);
  for (auto _ : state)
    for (const Bytes& s : TheCorpus().lz4)
      benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(s.data()),
                                                   reinterpret_cast<char*>(out.data()), int(s.size()), int(kBlock)));
  SetBytes(state);
}

void BM_memcpy(benchmark::State& state) {
  Bytes out(kBlock);
  for (auto _ : state)
    for (const Bytes& b : TheCorpus().blocks) {
      std::memcpy(out.data(), b.data(), b.size());
      benchmark::ClobberMemory();
    }
  SetBytes(state);
}

// The checksums of the setup data and the carried files, beside zlib's.
void BM_Crc32(benchmark::State& state) {
  uint32_t crc = 0;
  for (auto _ : state)
    for (const Bytes& b : TheCorpus().blocks) crc = crc::Update(crc, b.data(), b.size());
  benchmark::DoNotOptimize(crc);
  SetBytes(state);
}

void BM_zlib_crc32(benchmark::State& state) {
  uLong crc = 0;
  for (auto _ : state)
    for (const Bytes& b : TheCorpus().blocks) crc = crc32(crc, b.data(), uInt(b.size()));
  benchmark::DoNotOptimize(crc);
  SetBytes(state);
}

BENCHMARK(BM_PackBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LZ4_compress_default)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UnpackBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LZ4_decompress_safe)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each benchmark's throughput for the ratios.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate[r.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!BuildCorpus()) return 1;
  const Corpus& c = TheCorpus();
  std::printf("corpus: %zu files, %zu blocks, %.1f MB; stored size LZRW1-KH %.1f %%, LZ4 %.1f %%; byte-exact: yes\n",
              c.files, c.blocks.size(), c.input_bytes / 1e6, 100.0 * c.packed_bytes / c.input_bytes,
              100.0 * c.lz4_bytes / c.input_bytes);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& r = reporter.rate;
  struct Target {
    const char* ours;
    const char* reference;
    double at_least;
  } targets[] = {{"BM_UnpackBlock", "BM_LZ4_decompress_safe", 0.5},
                 {"BM_PackBlock", "BM_LZ4_compress_default", 0.5},
                 {"BM_Crc32", "BM_zlib_crc32", 2.0}};
  bool met = true;
  std::printf("\nratios (same run):\n");
  for (const auto& t : targets) {
    if (!r.count(t.ours) || !r.count(t.reference)) continue;
    double ratio = r[t.ours] / r[t.reference];
    bool ok = ratio >= t.at_least;
    met = met && ok;
    std::printf("  %-15s / %-24s = %.2f  (%.0f vs %.0f MB/s; target >= %.1f: %s)\n", t.ours + 3, t.reference + 3,
                ratio, r[t.ours] / 1e6, r[t.reference] / 1e6, t.at_least, ok ? "met" : "MISSED");
  }
  if (r.count("BM_memcpy")) std::printf("  memcpy: %.0f MB/s\n", r["BM_memcpy"] / 1e6);
  benchmark::Shutdown();
  return met ? 0 : 1;
}
