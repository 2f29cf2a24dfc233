/*
 * Turns a command line into calls on the zip component's reader, writer and extraction, and their
 * outcome into an exit code. KqzipMain picks the command by its name and argument count; what
 * matches no branch falls through to the usage text and 2, while an exception becomes a message on
 * err and 1.
 */
#include "tools/kqzip/kqzip.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/streams.h"
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

namespace {

const char kUsage[] =
    "usage: kqzip create [--blocks BYTES] OUT.zip FILE...\n"
    "       kqzip list ZIP\n"
    "       kqzip extract [--flat] [--keep] ZIP DIR\n";

int List(const std::string& archive, std::FILE* out) {
  zipdisk::ArchiveFile source(archive);
  ZipReader reader(source);
  for (const ZipEntry& e : reader.Entries()) {
    const char* method = e.method == 0 ? "stored" : e.method == 8 ? "deflated" : "other";
    std::fprintf(out, "%12llu %12llu %-8s %s\n", static_cast<unsigned long long>(e.uncompressed_size),
                 static_cast<unsigned long long>(e.compressed_size), method, zipfault::Quoted(e.name).c_str());
  }
  return 0;
}

// An archive whose files longer than block_bytes are written in independent
// blocks of that size (zip/format/block_table.h), the others deflated whole.
void CreateInBlocks(const std::string& archive, const std::vector<std::string>& files, uint32_t block_bytes) {
  TFileStream out(archive, FileMode::Create);
  ZipWriter writer(out, 9);
  for (const std::string& file : files) {
    TFileStream in(file, FileMode::OpenRead);
    uint64_t size = uint64_t(in.Size());
    // A file of exactly block_bytes would make a single block, so it takes the plain path: with
    // 1000, a file of 1000 bytes is deflated whole and one of 1001 goes in blocks.
    if (size <= block_bytes) {
      writer.Add(files::BaseName(file), in, files::ModifiedTime(file));
      continue;
    }
    // The size is fixed before the data is read. The callback then feeds the file through one
    // buffer until Read returns 0, so memory use here does not grow with the file.
    writer.AddInBlocks(files::BaseName(file), size, files::ModifiedTime(file), block_bytes, [&](ByteSink& sink) {
      std::vector<uint8_t> buffer(ZipWriter::kBufferBytes);
      for (size_t n; (n = in.Read(buffer.data(), buffer.size())) > 0;) sink.Write(buffer.data(), n);
    });
  }
  writer.Finish();
}

}  // namespace

int KqzipMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  std::string command = args[0];
  args.erase(args.begin());
  try {
    // This test has to stand before the plain create below, which would take "--blocks" for the
    // archive's name. The four arguments are the option, its size, the archive and at least one
    // file.
    if (command == "create" && args.size() >= 4 && args[0] == "--blocks") {
      unsigned long block_bytes = std::strtoul(args[1].c_str(), nullptr, 10);
      // strtoul returns 0 for text that does not start with a number, so the first test covers
      // that as well as a literal 0. Where unsigned long is wider than 32 bits, the second keeps
      // the cast to uint32_t from cutting the value.
      if (block_bytes == 0 || block_bytes > UINT32_MAX) throw Exception("--blocks needs a size in bytes");
      CreateInBlocks(args[2], std::vector<std::string>(args.begin() + 3, args.end()), uint32_t(block_bytes));
      return 0;
    }
    if (command == "create" && args.size() >= 2) {
      zipdisk::CreateArchiveFile(args[0], std::vector<std::string>(args.begin() + 1, args.end()), 9);
      return 0;
    }
    if (command == "list" && args.size() == 1) return List(args[0], out);
    if (command == "extract") {
      ExtractOptions options;
      options.keep_folders = true;
      // An unknown option ends the loop and stays in args, so "--x ZIP DIR" still counts three
      // arguments and ends in the usage text.
      while (!args.empty() && args[0].compare(0, 2, "--") == 0) {
        if (args[0] == "--flat")
          options.keep_folders = false;
        else if (args[0] == "--keep")
          options.overwrite = false;
        else
          break;
        args.erase(args.begin());
      }
      if (args.size() == 2) {
        ExtractResult r = zipdisk::ExtractArchiveFile(args[0], args[1], options);
        if (r.skipped) std::fprintf(out, "%lu existing files left alone\n", r.skipped);
        return 0;
      }
    }
  } catch (const Exception& e) {
    std::fprintf(err, "kqzip: %s\n", e.Message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(err, "kqzip: %s\n", e.what());
    return 1;
  }
  std::fputs(kUsage, err);
  return 2;
}
