/*
 * Maps command-line words to calls into the zip component, and their outcome to exit codes. Each
 * command that runs returns from inside the try block, so an unknown command or a wrong operand
 * count falls out of it to the usage text and code 2. An exception becomes one message on err and
 * code 1.
 */
#include "tools/kqzip/kqzip.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"

namespace {

const char kUsage[] =
    "usage: kqzip create OUT.zip FILE...\n"
    "       kqzip list ZIP\n"
    "       kqzip extract [--flat] [--keep] ZIP DIR\n";

int List(const std::string& archive, std::FILE* out) {
  zipdisk::ArchiveFile source(archive);
  ZipReader reader(source);
  for (const ZipEntry& e : reader.Entries()) {
    // 0 and 8 are the method numbers the ZIP format gives to stored and deflated data.
    const char* method = e.method == 0 ? "stored" : e.method == 8 ? "deflated" : "other";
    std::fprintf(out, "%12llu %12llu %-8s %s\n", static_cast<unsigned long long>(e.uncompressed_size),
                 static_cast<unsigned long long>(e.compressed_size), method, zipfault::Quoted(e.name).c_str());
  }
  return 0;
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
    if (command == "create" && args.size() >= 2) {
      zipdisk::CreateArchiveFile(args[0], std::vector<std::string>(args.begin() + 1, args.end()), 9);
      return 0;
    }
    if (command == "list" && args.size() == 1) return List(args[0], out);
    if (command == "extract") {
      ExtractOptions options;
      options.keep_folders = true;
      // Options count only ahead of ZIP. An unknown one ends the loop but stays in args, so --x
      // a.zip out leaves three operands and gets the usage text.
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
