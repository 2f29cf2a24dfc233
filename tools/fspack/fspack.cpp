#include "tools/fspack/fspack.h"

#include <functional>
#include <memory>

#include "filestore/FileSrc.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tools/fspack/pending_file.h"

namespace fspack {
namespace {

struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;
  size_t operands;  // positional arguments
  std::function<void(const std::vector<std::string>& operands, std::ostream& out)> run;
};

void Compress(const std::vector<std::string>& a, std::ostream&) {
  TFileStream in(a[0], FileMode::OpenRead);
  TPendingFile pending(a[1]);
  {
    TFileStream out(pending.Path(), FileMode::Create);
    TCompressStream().PackStream(in, out, in.Size());
  }
  pending.Commit();
}

void Decompress(const std::vector<std::string>& a, std::ostream&) {
  TFileStream in(a[0], FileMode::OpenRead);
  TPendingFile pending(a[1]);
  {
    TFileStream out(pending.Path(), FileMode::Create);
    TCompressStream().UnpackStream(in, out);
  }
  pending.Commit();
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"compress", "compress IN OUT", "write the PMCS10 compressed stream of file IN to OUT", 2, Compress},
      {"decompress", "decompress IN OUT", "write the bytes of the PMCS10 stream in file IN to OUT", 2, Decompress},
  };
  return commands;
}

void PrintHelp(std::ostream& out) {
  out << "usage: fspack COMMAND ARGUMENTS\n\ncommands:\n";
  for (const auto& c : Commands()) out << "  fspack " << c.synopsis << "\n      " << c.summary << "\n";
  out << "  fspack --help\n      show this text\n";
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintHelp(err);
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(out);
    return kExitOk;
  }
  for (const auto& c : Commands()) {
    if (args[0] != c.name) continue;
    std::vector<std::string> operands(args.begin() + 1, args.end());
    if (operands.size() != c.operands) {
      err << "usage: fspack " << c.synopsis << "\n";
      return kExitUsage;
    }
    try {
      c.run(operands, out);
      return kExitOk;
    } catch (const Exception& e) {
      err << "fspack " << c.name << ": " << e.Message() << "\n";
    } catch (const std::exception& e) {
      err << "fspack " << c.name << ": " << e.what() << "\n";
    }
    return kExitFailure;
  }
  err << "fspack: unknown command \"" << args[0] << "\" (fspack --help lists the commands)\n";
  return kExitUsage;
}

}  // namespace fspack
