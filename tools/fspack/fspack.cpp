#include "tools/fspack/fspack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "filestore/FileSrc.h"
#include "filestore/SetupData.h"
#include "filestore/pe_image.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "product/install_record.h"
#include "tools/fspack/entry_digests.h"
#include "tools/fspack/form_walk.h"
#include "tools/fspack/manifest.h"
#include "tools/fspack/msi.h"
#include "tools/fspack/pending_file.h"
#include "tools/fspack/split_archive.h"
#include "zip/disk/disk.h"
#include "zip/format/entry_names.h"
#include "zip/format/upcase.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/kqzipdll.h"

namespace fspack {
namespace {

// A failure whose message already names the file it is about.
KQ_DECLARE_EXCEPTION(EClear, Exception);

// The setup program's payload: its file sources, each with the option of
// fspack build that gives its file.
const struct {
  const char* source;
  const char* option;
} kPayload[] = {{"fs_zipdll", "--zipdll"}, {"fs_unzdll", "--unzdll"}, {"fs_zip", "--zip"}};

// The zip component's two libraries, each known by the function of its own
// that the other lacks; both export the version function (zip/kqzipdll.h).
struct ZipLibrary {
  const char* option;
  const char* file;
  const char* role;
  const char* exec;
};
const ZipLibrary kZipLibraries[] = {
    {"--zipdll", kiv::kZipLibraryName, "archive library", KQZIP_ZIP_EXEC_EXPORT},
    {"--unzdll", kiv::kUnzipLibraryName, "extraction library", KQZIP_UNZIP_EXEC_EXPORT},
};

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
  std::vector<std::string> optional = {};  // each with a value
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

setupdata::Release DefaultRelease() { return {kiv::kProductVersion, kiv::kPublisher}; }

void CopyImage(TStream& exe, const setupdata::Layout& layout, TStream& out) {
  exe.SetPosition(0);
  out.CopyFrom(exe, layout.image_end);
}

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
  write(pending.Stream());
  pending.Commit();
}

// Runs read over the form data of the setup program at path, in one pass
// that also checks the data: failures name path, and damage is reported in
// place of any error it caused (ReadCheckedSetupData).
template <typename F>
void ReadSetup(TSetupDataStream& data, const std::string& path, F read) {
  About(path, [&] { ReadCheckedSetupData(data, read); });
}

[[noreturn]] void RaiseNoFileSource(const std::string& source) {
  throw Exception(Format("it has no file source %s, so it is not a setup stub", source.c_str()));
}

// Gives a file source that carries FileData (as the form compiler writes it)
// the checksum of the file it carries, replacing any recorded one, and writes
// its properties. A FileData that does not decode is left as it is, without
// a checksum: the setup program refuses it anyway, with the decoder's
// message, when it loads. Returns false, with form back at the properties,
// for a source it leaves to be copied unchanged.
bool RecordChecksum(TStream& form, const std::string& name, TReader& reader, TWriter& writer) {
  int64_t properties_at = form.Position();
  TFileSource fs(nullptr);
  fs.SetName(name);
  int64_t content_at = -1;
  uint32_t content_length = 0;
  bool decoded = false;
  ReadSource(fs, reader, form, [&](uint32_t length) {
    content_at = form.Position();
    content_length = length;
    TWindowStream content(form, length);
    TShaStream sha;
    TCrcStream crc(&sha);
    try {
      ReadFileData(content, crc, fs.Compress());
      decoded = true;
    } catch (const Exception&) {
      return;
    }
    fs.SetFileCrc(crc.Crc());
    fs.SetFileSha256(sha.Finish());
  });
  if (!decoded) {
    form.SetPosition(properties_at);
    return false;
  }
  int64_t end = form.Position();
  fs.WriteProperties(writer);
  writer.WriteBinary("FileData", [&](TStream& out) {
    form.SetPosition(content_at);
    out.CopyFrom(form, content_length);
  });
  writer.EndList();
  form.SetPosition(end);
  return true;
}

// A folder made with its missing parents, removed again (if still empty)
// unless kept.
class TNewFolder {
 public:
  explicit TNewFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path path(dir);
    for (auto p = path; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
      made_.push_back(p);  // deepest first
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw EClear(Format("Cannot create folder \"%s\". %s", dir.c_str(), ec.message().c_str()));
  }
  ~TNewFolder() {
    std::error_code ignored;
    for (const auto& p : made_) std::filesystem::remove(p, ignored);  // only empty folders go
  }
  void Keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;
};

void Compress(const Args& a, std::ostream&) {
  TFileStream in(a.operands[0], FileMode::OpenRead);
  WriteNewFile(a.operands[1], [&](TStream& out) { TCompressStream().PackStream(in, out, in.Size()); });
}

void CompressSmallest(const Args& a, std::ostream&) {
  TFileStream in(a.operands[0], FileMode::OpenRead);
  WriteNewFile(a.operands[1],
               [&](TStream& out) { TCompressStream().PackStream(in, out, in.Size(), PackBlockSmallest); });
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
    int64_t header = setupdata::BeginSetupData(out, DefaultRelease());
    About(form_path, [&] {
      TFormWalk(form, &out).Run([&](const std::string& class_name, const std::string& name, TReader& reader,
                                    TWriter* writer) {
        return class_name == "TFileSource" && RecordChecksum(form, name, reader, *writer);
      });
    });
    setupdata::FinishSetupData(out, header);
  });
}

// Refuses an archive the setup program would refuse or could not extract:
// first one whose entries carry folder names, which setup would install
// flat, then by the product archive's rule that setup applies too
// (entry_names.h CheckInstallable), then with the reader it uses and as it extracts (no
// folder names kept, existing files replaced), the entries' data included;
// then one without a file the installed product's registration relies on.
void CheckProductArchive(const std::string& zip_path) {
  ExtractOptions as_setup;
  as_setup.overwrite = true;
  as_setup.keep_folders = false;
  zipdisk::ArchiveLanding landing = About(zip_path, [&] {
    try {
      zipdisk::ArchiveFile file(zip_path);
      ZipReader reader(file);
      std::vector<std::string> names;
      for (const ZipEntry& e : reader.Entries()) names.push_back(e.name);
      entrynames::CheckNoFolders(names);
      entrynames::CheckInstallable(names);
      return zipdisk::CheckArchiveFile(zip_path, as_setup, true);
    } catch (const EZipFault& e) {
      if (e.Fault() == ZipFault::NotReadable) throw EClear(zip_path + " is not a zip archive");
      throw;
    }
  });
  for (const char* needed : {kiv::kExecutableName, "uninstall.exe"}) {
    bool found = std::any_of(landing.files.begin(), landing.files.end(), [&](const std::string& file) {
      return upcase::Fold(file) == upcase::Fold(needed);
    });
    if (!found)
      throw EClear(Format("%s has no \"%s\", which the installed product's registration relies on",
                          zip_path.c_str(), needed));
  }
}

// The export name as a refusal names it when names lacks it: "" when names
// holds it, else the name, with the one decorated for __stdcall that names
// holds instead ("UnzDllExec (only UnzDllExec@4)"): GetProcAddress does not
// find that by the plain name.
std::string Missing(const std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) != names.end()) return "";
  for (const std::string& n : names)
    if (n.compare(0, name.size() + 1, name + "@") == 0) return name + " (only " + n + ")";
  return name;
}

// Refuses, naming the option and the file, what the setup program (32-bit
// x86 code that looks the functions up by their plain names) could not load
// and call as library: an empty file, one that is no PE image, a program, a
// DLL for another processor, one whose export table is damaged, the other
// library (the two given the wrong way round), or a DLL without library's
// functions. The file's name proves nothing: a renamed copy of the other
// library is told by its exports.
void CheckZipLibrary(const ZipLibrary& library, const ZipLibrary& other, const std::string& path) {
  auto refuse = [&](const std::string& what) {
    throw EClear(Format("%s %s %s; %s must be %s, the zip component's %s", library.option, path.c_str(), what.c_str(),
                        library.option, library.file, library.role));
  };
  TFileStream file(path, FileMode::OpenRead);
  if (file.Size() == 0) refuse("is empty");
  peimage::Headers headers;
  if (!peimage::ReadHeaders(file, headers)) refuse("is not a Windows DLL (it is not a PE image)");
  if (!(headers.characteristics & peimage::kCharacteristicDll)) refuse("is a Windows program, not a DLL");
  if (headers.machine != peimage::kMachineI386)
    refuse(Format("is a DLL for another processor (machine 0x%04X); the setup program is 32-bit x86 code and loads "
                  "x86 DLLs only",
                  unsigned(headers.machine)));
  std::vector<std::string> names;
  if (!peimage::ExportedNames(file, headers, names))
    refuse("is a damaged DLL (its export table lies outside the file's sections)");
  std::string own = Missing(names, library.exec);
  if (!own.empty() && Missing(names, other.exec).empty())
    refuse(Format("is %s, the zip component's %s (it exports %s, not %s)", other.file, other.role, other.exec,
                  library.exec));
  std::string version = Missing(names, KQZIP_VERSION_EXPORT);
  if (!own.empty() || !version.empty())
    refuse("does not export " + own + (own.empty() || version.empty() ? "" : " or ") + version);
}

// The product archive that the setup program carries: a temporary copy of
// the one given, beside out, with its large entries in blocks when it has
// any (split_archive.h) and every entry's digest in its directory record
// (entry_digests.h); deleted again with this object. A copy with blocks is
// checked as setup extracts it, its data included.
class TCarriedArchive {
 public:
  TCarriedArchive(const std::string& zip_path, const std::string& out) {
    split_ = files::ReserveNewFile([&](int k) { return Format("%s.%d.zip.tmp", out.c_str(), k); }, 100);
    std::string source = zip_path;
    bool split = About(zip_path, [&] {
      TFileStream stream(split_, FileMode::Create);
      return SplitLargeEntries(zip_path, stream);
    });
    if (split) {
      ExtractOptions as_setup;
      About(zip_path, [&] { zipdisk::CheckArchiveFile(split_, as_setup, true); });
      source = split_;
    }
    path_ = files::ReserveNewFile([&](int k) { return Format("%s.%d.digested.zip.tmp", out.c_str(), k); }, 100);
    About(zip_path, [&] {
      TFileStream stream(path_, FileMode::Create);
      WriteWithEntryDigests(source, stream);
    });
  }
  ~TCarriedArchive() {
    files::Delete(split_);
    files::Delete(path_);
  }
  TCarriedArchive(const TCarriedArchive&) = delete;
  TCarriedArchive& operator=(const TCarriedArchive&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string split_, path_;
};

// Each input named by its option and path when it is not there.
void CheckInputs(const Args& a, const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    const std::string& path = a.options.at(option);
    if (!files::Exists(path)) throw EClear(option + " " + path + ": no such file");
  }
}

void Build(const Args& a, std::ostream&) {
  const std::string& stub_path = a.options.at("--stub");
  setupdata::Release release = DefaultRelease();
  if (a.options.count("--version")) release.version = a.options.at("--version");
  if (a.options.count("--publisher")) release.publisher = a.options.at("--publisher");
  for (const std::string& problem :
       {setupdata::VersionProblem(release.version), setupdata::PublisherProblem(release.publisher)})
    if (!problem.empty()) throw EClear(problem);
  std::map<std::string, std::string> inputs;
  std::vector<std::string> options = {"--stub"};
  for (const auto& p : kPayload) {
    inputs[p.source] = a.options.at(p.option);
    options.push_back(p.option);
  }
  CheckInputs(a, options);
  CheckZipLibrary(kZipLibraries[0], kZipLibraries[1], a.options.at(kZipLibraries[0].option));
  CheckZipLibrary(kZipLibraries[1], kZipLibraries[0], a.options.at(kZipLibraries[1].option));
  CheckProductArchive(a.options.at("--zip"));
  TFileStream stub(stub_path, FileMode::OpenRead);
  setupdata::Layout layout = About(stub_path, [&] { return ProgramImage(stub, stub_path); });
  std::unique_ptr<TSetupDataStream> data = About(stub_path, [&] { return OpenSetupData(stub_path); });
  WriteNewFile(a.options.at("-o"), [&](TStream& out) {
    // Made once the output is known to be one fspack may write.
    TCarriedArchive carried(a.options.at("--zip"), a.options.at("-o"));
    inputs["fs_zip"] = carried.Path();
    CopyImage(stub, layout, out);
    int64_t header = setupdata::BeginSetupData(out, release);
    std::set<std::string> done;
    TFormWalk walk(*data, &out);
    RegisterFileSourceWriter();
    ReadSetup(*data, stub_path, [&] {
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
        if (!done.count(input.first)) RaiseNoFileSource(input.first);
    });
    setupdata::FinishSetupData(out, header);
  });
}

}  // namespace

std::vector<std::string> ExtractCarriedFiles(const std::string& path, const std::string& dir) {
  std::unique_ptr<TSetupDataStream> data = About(path, [&] { return OpenSetupData(path); });
  TNewFolder folder(dir);
  std::vector<std::unique_ptr<TPendingFile>> outputs;
  std::set<std::string> names;
  ReadSetup(*data, path, [&] {
    TFormWalk(*data, nullptr).Run([&](const std::string& class_name, const std::string& name, TReader& reader, TWriter*) {
      if (class_name != "TFileSource") return false;
      TFileSource fs(nullptr);
      fs.SetName(name);
      ReadSource(fs, reader, *data, [&](uint32_t length) {
        std::string file = fs.DisplayLabel() + fs.Extension();
        CheckPlainName(name, file);
        if (!names.insert(file).second) throw Exception(Format("two file sources carry %s", file.c_str()));
        outputs.push_back(std::make_unique<TPendingFile>(dir + "/" + file));
        TWindowStream content(*data, length);
        TShaStream sha(&outputs.back()->Stream());
        TCrcStream target(&sha);
        ReadFileData(content, target, fs.Compress());
        // Files from before checksums were recorded come out unchecked.
        if (fs.HasFileCrc() && target.Crc() != fs.FileCrc()) setupdata::RaiseDamaged();
        if (fs.HasFileSha256() && sha.Finish() != fs.FileSha256()) setupdata::RaiseDamaged();
      });
      return true;
    });
  });
  std::vector<std::string> written;
  for (auto& o : outputs) {
    o->Commit();
    written.push_back(o->FinalPath());
  }
  folder.Keep();
  return written;
}

std::string ReadOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                        std::vector<std::string>& operands, std::map<std::string, std::string>& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (std::find(allowed.begin(), allowed.end(), arg) == allowed.end()) {
      return "unknown option " + arg;
    } else if (i + 1 == args.size()) {
      return "option " + arg + " needs a value";
    } else if (!options.emplace(arg, args[++i]).second) {
      return "option " + arg + " given twice";
    }
  }
  return {};
}

setupdata::Release CheckBuiltSetup(const std::string& path) {
  std::unique_ptr<TSetupDataStream> data = About(path, [&] { return OpenSetupData(path); });
  std::set<std::string> sources, carrying;
  ReadSetup(*data, path, [&] {
    TFormWalk(*data, nullptr).Run([&](const std::string& class_name, const std::string& name, TReader& reader, TWriter*) {
      if (class_name != "TFileSource") return false;
      TFileSource fs(nullptr);
      fs.SetName(name);
      sources.insert(name);
      ReadSource(fs, reader, *data, [&](uint32_t) { carrying.insert(name); });
      return true;
    });
    for (const auto& p : kPayload)
      if (!sources.count(p.source)) RaiseNoFileSource(p.source);
  });
  for (const auto& p : kPayload)
    if (!carrying.count(p.source))
      throw EClear(Format("%s is a setup stub, not a setup program: its file source %s carries no file (fspack build "
                          "makes a setup program from a stub)",
                          path.c_str(), p.source));
  return data->release();
}

namespace {

void List(const Args& a, std::ostream& out) {
  const std::string& path = a.operands[0];
  std::unique_ptr<TSetupDataStream> data = About(path, [&] { return OpenSetupData(path); });
  struct Row {
    std::string name, compress, store, extension, stored, original, crc;
  };
  std::vector<Row> rows = {{"name", "Compress", "Store", "Extension", "stored", "original", "CRC-32"}};
  ReadSetup(*data, path, [&] {
    TFormWalk(*data, nullptr).Run([&](const std::string& class_name, const std::string& name, TReader& reader, TWriter*) {
      if (class_name != "TFileSource") return false;
      TFileSource fs(nullptr);
      fs.SetName(name);
      std::string stored = "-", original = "-";
      ReadSource(fs, reader, *data, [&](uint32_t length) {
        stored = std::to_string(length);
        TWindowStream content(*data, length);
        TCrcStream counter;
        if (fs.Compress()) {
          ReadFileData(content, counter, true);
          original = std::to_string(counter.Count());
        } else {
          original = std::to_string(content.ReadInt32());
        }
      });
      std::string crc = fs.HasFileCrc() ? Format("%08x", unsigned(fs.FileCrc())) : "-";
      rows.push_back({name, fs.Compress() ? "True" : "False", fs.Store() ? "True" : "False", fs.Extension(), stored,
                      original, crc});
      return true;
    });
  });
  size_t width[7] = {};
  for (const Row& r : rows) {
    const std::string* cells[7] = {&r.name, &r.compress, &r.store, &r.extension, &r.stored, &r.original, &r.crc};
    for (int i = 0; i < 7; ++i) width[i] = std::max(width[i], cells[i]->size());
  }
  for (const Row& r : rows) {
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s  %-*s  %-*s  %-*s  %*s  %*s  %*s\n", int(width[0]), r.name.c_str(),
                  int(width[1]), r.compress.c_str(), int(width[2]), r.store.c_str(), int(width[3]),
                  r.extension.c_str(), int(width[4]), r.stored.c_str(), int(width[5]), r.original.c_str(),
                  int(width[6]), r.crc.c_str());
    out << line;
  }
}

void Extract(const Args& a, std::ostream& out) {
  for (const std::string& file : ExtractCarriedFiles(a.operands[0], a.operands[1])) out << file << "\n";
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"compress", "compress IN OUT", "write the PMCS10 compressed stream of file IN to OUT", 2, {}, Compress},
      {"compress-smallest", "compress-smallest IN OUT",
       "write the shortest PMCS10 stream the format allows of file IN to OUT (slow: for data packed once)", 2, {},
       CompressSmallest},
      {"decompress", "decompress IN OUT", "write the bytes of the PMCS10 stream in file IN to OUT", 2, {}, Decompress},
      {"attach", "attach EXE FORMDATA -o OUT",
       "write program EXE (without anything after its sections) carrying the form data FORMDATA", 2, {"-o"}, Attach},
      {"build", "build --stub STUB --zipdll FILE --unzdll FILE --zip FILE -o OUT [--version X.Y[.Z]] [--publisher NAME]",
       "write a setup program: STUB with its file sources fs_zipdll, fs_unzdll and fs_zip carrying the given files, "
       "for the product's version (default 2.0) and publisher (default KIV Soft)",
       0, {"--stub", "--zipdll", "--unzdll", "--zip", "-o"}, Build, {"--version", "--publisher"}},
      {"list", "list SETUP",
       "print each file source of setup program SETUP: name, Compress, Store, Extension, stored and original size, "
       "recorded CRC-32", 1,
       {}, List},
      {"extract", "extract SETUP DIR",
       "write the files carried by setup program SETUP into folder DIR (made when missing), named by label and "
       "extension", 2, {}, Extract},
  };
  return commands;
}

void PrintHelp(std::ostream& out) {
  out << "usage: fspack COMMAND ARGUMENTS\n\ncommands:\n";
  for (const auto& c : Commands()) out << "  fspack " << c.synopsis << "\n      " << c.summary << "\n";
  out << "  fspack " << kManifestSynopsis << "\n      " << kManifestSummary << "\n";
  out << "  fspack " << kMsiSynopsis << "\n      " << kMsiSummary << "\n";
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
    if (std::find(c.options.begin(), c.options.end(), arg) == c.options.end() &&
        std::find(c.optional.begin(), c.optional.end(), arg) == c.optional.end())
      return "unknown option " + arg;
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
  if (args[0] == "manifest") return RunManifest(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  if (args[0] == "msi") return RunMsi(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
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
