#include "tools/fspack/fspack.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "filestore/FileSrc.h"
#include "filestore/SetupData.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "product/install_record.h"
#include "tools/fspack/form_walk.h"
#include "tools/fspack/pending_file.h"
#include "zip/disk/disk.h"

namespace fspack {
namespace {

// A failure whose message already names the file it is about.
KQ_DECLARE_EXCEPTION(EClear, Exception);

struct Args {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;
  std::ostream* warnings = nullptr;  // the error stream, for what does not stop the command
};

struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;
  size_t operands;
  std::vector<std::string> options;  // each required, each with a value
  std::function<void(const Args&, std::ostream& out)> run;
};

// Runs f; a failure that does not name path gets it in front.
template <typename F>
auto About(const std::string& path, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const EClear&) {
    throw;
  } catch (const Exception& e) {
    if (e.Message().find(path) != std::string::npos) throw EClear(e.Message());
    throw EClear(path + ": " + e.Message());
  }
}

// The program image of exe, which must not be signed: its certificate would
// not survive the new overlay.
setupdata::Layout ProgramImage(TStream& exe, const std::string& path) {
  setupdata::Layout layout = setupdata::ReadImageLayout(exe, path);
  if (layout.signed_image)
    throw EClear(path + " is signed; give fspack the unsigned program and sign what it makes");
  return layout;
}

void CopyImage(TStream& exe, const setupdata::Layout& layout, TStream& out) {
  exe.SetPosition(0);
  out.CopyFrom(exe, layout.image_end);
}

// Counts what is written to it.
class TCountingStream : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    size_ += int64_t(count);
    return count;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return size_; }
  int64_t Count() const { return size_; }

 private:
  int64_t size_ = 0;
};

// Reads a file source's properties into fs up to the end of its list. For
// FileData, on_data is called with the stream positioned at the content and
// its length, and the stream is moved past it afterwards.
void ReadSource(TFileSource& fs, TReader& reader, TStream& data,
                const std::function<void(uint32_t length)>& on_data) {
  for (std::string name = reader.ReadName8(); !name.empty(); name = reader.ReadName8()) {
    if (name != "FileData") {
      fs.ReadProperty(name, reader);
      continue;
    }
    uint8_t tag;
    data.ReadBuffer(&tag, 1);
    if (tag != uint8_t(ValueTag::Binary))
      throw EReadError(Format("Error reading %s.FileData: Invalid property value", fs.Name().c_str()));
    uint32_t length = data.ReadUInt32();
    int64_t content_at = data.Position();
    if (on_data) on_data(length);
    data.SetPosition(content_at + length);
  }
}

// A carried file's name in the extract folder: a plain name on any system.
void CheckPlainName(const std::string& source, const std::string& name) {
  bool plain = !name.empty() && name != "." && name != "..";
  for (unsigned char c : name)
    if (c < 0x20 || std::string("/\\:*?\"<>|").find(char(c)) != std::string::npos) plain = false;
  if (!plain) throw Exception(Format("%s would be written as \"%s\", which is not a plain file name", source.c_str(), name.c_str()));
}

// Writes the file at path through write(out): the file appears there only
// when write returns, never half-written.
template <typename F>
void WriteNewFile(const std::string& path, F write) {
  TPendingFile pending(path);
  {
    TFileStream out(pending.Path(), FileMode::Create);
    write(out);
  }
  pending.Commit();
}

void Compress(const Args& a, std::ostream&) {
  TFileStream in(a.operands[0], FileMode::OpenRead);
  WriteNewFile(a.operands[1], [&](TStream& out) { TCompressStream().PackStream(in, out, in.Size()); });
}

void Decompress(const Args& a, std::ostream&) {
  TFileStream in(a.operands[0], FileMode::OpenRead);
  WriteNewFile(a.operands[1], [&](TStream& out) { TCompressStream().UnpackStream(in, out); });
}

void Attach(const Args& a, std::ostream&) {
  const std::string& exe_path = a.operands[0];
  const std::string& form_path = a.operands[1];
  TFileStream exe(exe_path, FileMode::OpenRead);
  setupdata::Layout layout = About(exe_path, [&] { return ProgramImage(exe, exe_path); });
  TFileStream form(form_path, FileMode::OpenRead);
  WriteNewFile(a.options.at("-o"), [&](TStream& out) {
    CopyImage(exe, layout, out);
    int64_t header = setupdata::BeginSetupData(out);
    About(form_path, [&] { TFormWalk(form, &out).Run(nullptr); });
    setupdata::FinishSetupData(out, header);
  });
}

// Refuses an archive the setup program could not extract, with the reader it
// uses and as it extracts (no folder names kept, existing files replaced),
// the entries' data included; warns when a file the registration relies on
// is not among the files it lands on.
void CheckProductArchive(const std::string& zip_path, std::ostream& warnings) {
  ExtractOptions as_setup;
  as_setup.overwrite = true;
  as_setup.keep_folders = false;
  zipdisk::ArchiveLanding landing = About(zip_path, [&] { return zipdisk::CheckArchiveFile(zip_path, as_setup, true); });
  for (const char* needed : {kiv::kExecutableName, "uninstall.exe"}) {
    bool found = std::any_of(landing.files.begin(), landing.files.end(), [&](const std::string& file) {
      return files::FoldName(file) == files::FoldName(needed);
    });
    if (!found)
      warnings << "fspack build: warning: " << zip_path << " has no \"" << needed
               << "\", which the installed product's registration relies on\n";
  }
}

void Build(const Args& a, std::ostream&) {
  const std::string& stub_path = a.options.at("--stub");
  const std::map<std::string, std::string> inputs = {
      {"fs_zipdll", a.options.at("--zipdll")}, {"fs_unzdll", a.options.at("--unzdll")}, {"fs_zip", a.options.at("--zip")}};
  // A missing archive is the file source's own failure, reported below.
  if (files::Exists(a.options.at("--zip"))) CheckProductArchive(a.options.at("--zip"), *a.warnings);
  TFileStream stub(stub_path, FileMode::OpenRead);
  setupdata::Layout layout = About(stub_path, [&] { return ProgramImage(stub, stub_path); });
  std::unique_ptr<TStream> data = About(stub_path, [&] { return OpenSetupData(stub_path); });
  WriteNewFile(a.options.at("-o"), [&](TStream& out) {
    CopyImage(stub, layout, out);
    int64_t header = setupdata::BeginSetupData(out);
    std::set<std::string> done;
    TFormWalk walk(*data, &out);
    About(stub_path, [&] {
      walk.Run([&](const std::string& class_name, const std::string& name, TReader& reader, TWriter* writer) {
        auto input = inputs.find(name);
        if (class_name != "TFileSource" || input == inputs.end()) return false;
        if (!done.insert(name).second) throw Exception(Format("it has two file sources named %s", name.c_str()));
        // The carried settings stay; only the file is new, saved through the
        // component itself.
        TFileSource fs(nullptr);
        fs.SetName(name);
        ReadSource(fs, reader, *data, nullptr);
        std::string extension = fs.Extension();
        fs.SetFileName(input->second);
        fs.SetExtension(extension);
        try {
          writer->WriteProperties(fs);
        } catch (const Exception& e) {
          throw EClear(e.Message());
        }
        return true;
      });
      for (const auto& input : inputs)
        if (!done.count(input.first))
          throw Exception(Format("it has no file source %s, so it is not a setup stub", input.first.c_str()));
    });
    setupdata::FinishSetupData(out, header);
  });
}

void List(const Args& a, std::ostream& out) {
  const std::string& path = a.operands[0];
  std::unique_ptr<TStream> data = About(path, [&] { return OpenSetupData(path); });
  struct Row {
    std::string name, compress, store, extension, stored, original;
  };
  std::vector<Row> rows = {{"name", "Compress", "Store", "Extension", "stored", "original"}};
  About(path, [&] {
    TFormWalk(*data, nullptr).Run([&](const std::string& class_name, const std::string& name, TReader& reader, TWriter*) {
      if (class_name != "TFileSource") return false;
      TFileSource fs(nullptr);
      fs.SetName(name);
      std::string stored = "-", original = "-";
      ReadSource(fs, reader, *data, [&](uint32_t length) {
        stored = std::to_string(length);
        TWindowStream content(*data, length);
        TCountingStream counter;
        if (fs.Compress()) {
          ReadFileData(content, counter, true);
          original = std::to_string(counter.Count());
        } else {
          original = std::to_string(content.ReadInt32());
        }
      });
      rows.push_back({name, fs.Compress() ? "True" : "False", fs.Store() ? "True" : "False", fs.Extension(), stored,
                      original});
      return true;
    });
  });
  size_t width[6] = {};
  for (const Row& r : rows) {
    const std::string* cells[6] = {&r.name, &r.compress, &r.store, &r.extension, &r.stored, &r.original};
    for (int i = 0; i < 6; ++i) width[i] = std::max(width[i], cells[i]->size());
  }
  for (const Row& r : rows) {
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s  %-*s  %-*s  %-*s  %*s  %*s\n", int(width[0]), r.name.c_str(),
                  int(width[1]), r.compress.c_str(), int(width[2]), r.store.c_str(), int(width[3]),
                  r.extension.c_str(), int(width[4]), r.stored.c_str(), int(width[5]), r.original.c_str());
    out << line;
  }
}

void Extract(const Args& a, std::ostream& out) {
  const std::string& path = a.operands[0];
  const std::string& dir = a.operands[1];
  std::unique_ptr<TStream> data = About(path, [&] { return OpenSetupData(path); });
  std::vector<std::unique_ptr<TPendingFile>> outputs;
  std::set<std::string> names;
  About(path, [&] {
    TFormWalk(*data, nullptr).Run([&](const std::string& class_name, const std::string& name, TReader& reader, TWriter*) {
      if (class_name != "TFileSource") return false;
      TFileSource fs(nullptr);
      fs.SetName(name);
      ReadSource(fs, reader, *data, [&](uint32_t length) {
        std::string file = fs.DisplayLabel() + fs.Extension();
        CheckPlainName(name, file);
        if (!names.insert(file).second) throw Exception(Format("two file sources carry %s", file.c_str()));
        outputs.push_back(std::make_unique<TPendingFile>(dir + "/" + file));
        TFileStream target(outputs.back()->Path(), FileMode::OpenReadWrite);
        TWindowStream content(*data, length);
        ReadFileData(content, target, fs.Compress());
      });
      return true;
    });
  });
  for (auto& o : outputs) {
    o->Commit();
    out << o->FinalPath() << "\n";
  }
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"compress", "compress IN OUT", "write the PMCS10 compressed stream of file IN to OUT", 2, {}, Compress},
      {"decompress", "decompress IN OUT", "write the bytes of the PMCS10 stream in file IN to OUT", 2, {}, Decompress},
      {"attach", "attach EXE FORMDATA -o OUT",
       "write program EXE (without anything after its sections) carrying the form data FORMDATA", 2, {"-o"}, Attach},
      {"build", "build --stub STUB --zipdll FILE --unzdll FILE --zip FILE -o OUT",
       "write a setup program: STUB with its file sources fs_zipdll, fs_unzdll and fs_zip carrying the given files",
       0, {"--stub", "--zipdll", "--unzdll", "--zip", "-o"}, Build},
      {"list", "list SETUP",
       "print each file source of setup program SETUP: name, Compress, Store, Extension, stored and original size", 1,
       {}, List},
      {"extract", "extract SETUP DIR",
       "write the files carried by setup program SETUP into folder DIR, named by label and extension", 2, {}, Extract},
  };
  return commands;
}

void PrintHelp(std::ostream& out) {
  out << "usage: fspack COMMAND ARGUMENTS\n\ncommands:\n";
  for (const auto& c : Commands()) out << "  fspack " << c.synopsis << "\n      " << c.summary << "\n";
  out << "  fspack --help\n      show this text\n";
}

// Splits args into operands and the command's options; returns what is wrong, or "".
std::string Parse(const Command& c, const std::vector<std::string>& args, Args& a) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool is_option = arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      a.operands.push_back(arg);
      continue;
    }
    if (std::find(c.options.begin(), c.options.end(), arg) == c.options.end()) return "unknown option " + arg;
    if (i + 1 == args.size()) return "option " + arg + " needs a value";
    if (!a.options.emplace(arg, args[++i]).second) return "option " + arg + " given twice";
  }
  for (const auto& o : c.options)
    if (!a.options.count(o)) return "option " + o + " is missing";
  if (a.operands.size() != c.operands) return "wrong number of arguments";
  return "";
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
    Args parsed;
    parsed.warnings = &err;
    std::string wrong = Parse(c, std::vector<std::string>(args.begin() + 1, args.end()), parsed);
    if (!wrong.empty()) {
      err << "fspack " << c.name << ": " << wrong << "\nusage: fspack " << c.synopsis << "\n";
      return kExitUsage;
    }
    try {
      c.run(parsed, out);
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
