/*
 * Lists an archive's entries in this process but extracts them through a library loaded for each
 * extraction. Setting the archive fills two lists in the same order: entries_, which CheckEntries
 * examines, and contents_, whose landing names are worked out again whenever the archive or the
 * options change. Extract passes the archive, folder, options and progress hook to the library in
 * one C struct and turns its result code into counts or an exception. CheckEntries is a call of
 * its own, not a step of Extract.
 */
#include "zip/ZipMaster.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "platform/files.h"
#include "platform/streams.h"
#include "platform/win/handles.h"
#include "platform/win/libraries.h"
#include "platform/win/text.h"
#include "zip/disk/disk.h"
#include "zip/format/entry_names.h"
#include "zip/format/extract.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"
#include "zip/kqzipdll.h"

using text::ToWide;

namespace {

const char kLibraryName[] = "UNZDLL.DLL";
const char kExecName[] = KQZIP_UNZIP_EXEC_EXPORT;
const char kVersionName[] = KQZIP_VERSION_EXPORT;
constexpr unsigned long kMessageBytes = 1024;

// Set names of ExtrOptions, in declaration order.
const struct {
  const char* name;
  unsigned flag;
} kExtrOptionNames[] = {{"ExtrDirNames", ExtrDirNames}, {"ExtrOverWrite", ExtrOverWrite}};

// The system's text for a library that failed to load, without its full
// stop (the report adds one). Some texts name the file through an insert
// ("Bad EXE format for %1."), which the system's text leaves as it is: the
// library's path goes there.
std::string LoadFailureText(DWORD code, const std::string& path) {
  std::string message = files::SystemErrorText(code);
  // The search goes on behind the inserted path, so a path that itself contains "%1" is not
  // expanded again and cannot keep the loop running.
  for (size_t at = 0; (at = message.find("%1", at)) != std::string::npos; at += path.size())
    message.replace(at, 2, path);
  while (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

// The library by its full path in folder, with its own dependencies searched in
// its folder and the system folder only; without such a file, from the system
// folder alone. Never the current folder or PATH.
unique_hmodule LoadExtractionLibrary(const std::string& folder) {
  // An empty folder must not reach the concatenation: "\UNZDLL.DLL" would name the root of the
  // current drive. The empty path leads to the system folder instead.
  std::string path = folder.empty() ? std::string() : files::FullPath(folder + "\\" + kLibraryName);
  if (!path.empty() && files::Exists(path)) {
    HMODULE h = LoadLibraryAt(path);
    // A file that is there but does not load is an error, not a reason to try the system folder,
    // whose library could be a different one. GetLastError has to be read before another system
    // call replaces its value.
    if (!h)
      throw EZipMaster(
          Format("%s could not be loaded: %s", kLibraryName, LoadFailureText(GetLastError(), path).c_str()));
    return unique_hmodule(h);
  }
  HMODULE h = LoadSystemLibrary(ToWide(kLibraryName).c_str());
  if (!h) throw EZipMaster(Format("%s not found", kLibraryName));
  return unique_hmodule(h);
}

// GetProcAddress's result as the function type it is (through the generic
// function pointer type, which converts to any other without complaint).
template <typename F>
F Proc(HMODULE library, const char* name) {
  // A missing export comes back as null, which Extract tests before it calls anything.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The C callback over OnProgress: the hook's exception is kept for Extract
// to raise once the library has returned, and stops the extraction.
struct ProgressHook {
  TZipMaster* zip;
  std::exception_ptr error;

  // No C++ exception may pass through the library's C frames, hence noexcept and the catch of
  // everything. Returning 0 goes on, 1 asks the library to stop.
  static int KQZIP_CALL Call(void* context, unsigned long long done, unsigned long long total,
                             const char* entry) noexcept {
    auto* hook = static_cast<ProgressHook*>(context);
    try {
      return hook->zip->OnProgress(done, total, entry ? entry : "") ? 0 : 1;
    } catch (...) {
      hook->error = std::current_exception();
      return 1;
    }
  }
};

}  // namespace

TZipMaster::TZipMaster(TComponent* owner) : TComponent(owner) {}

// Names not known here go to the base class. The compression, SFX, Trace and Verbose values are
// only stored by this code, for WriteProperties to write back.
void TZipMaster::ReadProperty(const std::string& name, TReader& reader) {
  if (name == "AddCompLevel") {
    add_comp_level_ = reader.ReadInteger();
  } else if (name == "AddOptions") {
    add_options_ = reader.ReadSet();
  } else if (name == "ExtrOptions") {
    // Each name adds its bit, so a repeated name changes nothing and an empty set clears all
    // options. An unknown name raises before SetExtrOptions is called, which leaves the previous
    // options in force.
    unsigned options = 0;
    for (const std::string& item : reader.ReadSet()) {
      auto it = std::find_if(std::begin(kExtrOptionNames), std::end(kExtrOptionNames),
                             [&](const auto& o) { return item == o.name; });
      if (it == std::end(kExtrOptionNames)) throw EReadError("Invalid property value");
      options |= it->flag;
    }
    SetExtrOptions(options);
  } else if (name == "SFXCaption") {
    sfx_caption_ = reader.ReadString();
  } else if (name == "SFXOptions") {
    sfx_options_ = reader.ReadSet();
  } else if (name == "SFXOverWriteMode") {
    std::string mode = reader.ReadIdent();
    if (mode != "OvrConfirm" && mode != "OvrAlways" && mode != "OvrNever") throw EReadError("Invalid property value");
    sfx_overwrite_mode_ = mode;
  } else if (name == "Trace") {
    trace_ = reader.ReadBoolean();
  } else if (name == "Verbose") {
    verbose_ = reader.ReadBoolean();
  } else {
    TComponent::ReadProperty(name, reader);
  }
}

void TZipMaster::WriteProperties(TWriter& writer) {
  std::vector<std::string> extr;
  // The names come out in the table's order, whatever order they were read in.
  for (const auto& o : kExtrOptionNames)
    if (extr_options_ & o.flag) extr.push_back(o.name);
  writer.WriteInteger("AddCompLevel", add_comp_level_);
  writer.WriteSet("AddOptions", add_options_);
  writer.WriteSet("ExtrOptions", extr);
  writer.WriteString("SFXCaption", sfx_caption_);
  writer.WriteSet("SFXOptions", sfx_options_);
  writer.WriteIdent("SFXOverWriteMode", sfx_overwrite_mode_);
  writer.WriteBoolean("Trace", trace_);
  writer.WriteBoolean("Verbose", verbose_);
}

void TZipMaster::SetDLLDirectory(const std::string& value) {
  dll_directory_ = value;
  // LoadExtractionLibrary adds its own separator, so one trailing backslash is dropped: "C:\App\"
  // is kept as "C:\App".
  if (!dll_directory_.empty() && dll_directory_.back() == '\\') dll_directory_.pop_back();
}

void TZipMaster::SetZipFilename(const std::string& value) {
  zip_filename_ = value;
  // A handle from an earlier SetZipFile belongs to another archive; with 0, Extract passes the
  // name alone. The lists are emptied before the new file is opened, so a failure leaves them
  // empty, not showing the old archive.
  held_archive_ = 0;
  contents_.clear();
  entries_.clear();
  if (value.empty()) return;
  zipdisk::ArchiveFile source(value);
  ReadEntries(source);
}

// Only the handle's value is kept, not the stream, so the caller must keep held open for as long
// as Extract may be called on this archive.
void TZipMaster::SetZipFile(const std::string& name, const TFileStream& held) {
  zip_filename_ = name;
  held_archive_ = held.Handle();
  contents_.clear();
  entries_.clear();
  try {
    ReadEntries(*zipdisk::ArchiveFile::Borrow(held_archive_));
  } catch (...) {
    // After a failed read the caller may close the stream, so its handle is forgotten; the name
    // stays set.
    held_archive_ = 0;
    throw;
  }
}

void TZipMaster::ReadEntries(const ZipSource& source) {
  ZipReader reader(source);
  std::vector<TZipDirEntry> list;
  list.reserve(reader.Entries().size());
  for (const ZipEntry& e : reader.Entries())
    list.push_back({e.name, std::string(), e.IsFolder(), e.compressed_size, e.uncompressed_size, e.sha256});
  // The list is built in full before it replaces contents_, and before TakeEntries takes the
  // reader's entries that the loop needs. SetLandingNames comes last because it works on
  // contents_.
  contents_.swap(list);
  entries_ = reader.TakeEntries();
  SetLandingNames();
}

void TZipMaster::SetExtrOptions(unsigned value) {
  extr_options_ = value;
  SetLandingNames();
}

void TZipMaster::SetLandingNames() {
  for (TZipDirEntry& e : contents_) {
    e.LandingName.clear();
    if (e.IsFolder) continue;
    // A name that TargetPath refuses leaves this entry's LandingName empty, as for a folder, and
    // the loop goes on with the others. Accepted parts are joined with backslashes: "docs" and
    // "a.txt" give "docs\a.txt".
    try {
      for (const std::string& name : entrynames::TargetPath(e.FileName, (extr_options_ & ExtrDirNames) != 0))
        e.LandingName.append(e.LandingName.empty() ? "" : "\\").append(name);
    } catch (const EZipFault&) {
      e.LandingName.clear();
    }
  }
}

// Returns nothing, so a refusal reaches the caller only as an exception from one of the two calls.
// The options are the same two that Extract hands to the library.
void TZipMaster::CheckEntries() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const ZipEntry& e : entries_) names.push_back(e.name);
  entrynames::CheckInstallable(names);
  ExtractOptions options;
  options.overwrite = (extr_options_ & ExtrOverWrite) != 0;
  options.keep_folders = (extr_options_ & ExtrDirNames) != 0;
  PlanExtraction(entries_, options);
}

uint64_t TZipMaster::TotalUncompressedSize() const {
  uint64_t total = 0;
  // The sum stops at UINT64_MAX instead of wrapping to a small number: with total at UINT64_MAX -
  // 10, an entry of 25 bytes adds only 10.
  for (const TZipDirEntry& e : contents_)
    if (!e.IsFolder) total += std::min(e.UncompressedSize, UINT64_MAX - total);
  return total;
}

void TZipMaster::Extract(const std::vector<unsigned long>& keep) {
  // Reset first, so that an extraction that raises leaves both counts at 0.
  success_count_ = skipped_count_ = 0;
  if (zip_filename_.empty()) throw EZipMaster("Error - no zip file specified");
  if (!extr_base_dir_.empty() && files::FolderExists(extr_base_dir_))
    SetCurrentDirectoryW(ToWide(extr_base_dir_).c_str());

  unique_hmodule library = LoadExtractionLibrary(dll_directory_);
  auto exec = Proc<KqUnzDllExecFn>(library.get(), kExecName);
  if (!exec) throw EZipMaster(Format("%s function not found in %s", kExecName, kLibraryName));
  auto version = Proc<KqGetZipDllVersionFn>(library.get(), kVersionName);
  if (!version) throw EZipMaster(Format("%s function not found in %s", kVersionName, kLibraryName));
  // The version is major * 100 + minor, so 203 is shown as 2.03. Another major version is refused;
  // a different minor one is accepted.
  int v = version();
  if (v / 100 != KQZIP_DLL_VERSION / 100)
    throw EZipMaster(Format("%s version %d.%02d is not supported", kLibraryName, v / 100, v % 100));

  char message[kMessageBytes] = "";
  // The braces zero every field, so the keep list, its count and the progress callback stay null
  // or 0 unless set below.
  KqUnzipArgs args{};
  args.cb = sizeof args;
  args.archive = zip_filename_.c_str();
  args.archive_file = held_archive_ ? reinterpret_cast<void*>(held_archive_) : nullptr;
  args.base_dir = extr_base_dir_.empty() ? "." : extr_base_dir_.c_str();
  args.options = ((extr_options_ & ExtrOverWrite) ? KQZIP_EXTR_OVERWRITE : 0) |
                 ((extr_options_ & ExtrDirNames) ? KQZIP_EXTR_DIRNAMES : 0);
  args.message = message;
  args.message_size = sizeof message;
  // cb tells the library how much of the struct is filled in. For an older minor version it ends
  // before the keep fields, and a list given by the caller then has no effect.
  if (v % 100 < KQZIP_DLL_VERSION % 100) {
    args.cb = KQZIP_UNZIP_ARGS_BEFORE_KEEP;  // it writes every entry, as extraction always did
  } else if (!keep.empty()) {
    args.keep = keep.data();
    args.keep_count = static_cast<unsigned long>(keep.size());
  }
  ProgressHook hook{this, nullptr};
  if (OnProgress) {
    args.progress = &ProgressHook::Call;
    args.progress_context = &hook;
  }
  int result = exec(&args);
  // The buffer is ended here whatever the library wrote, since it is read as a C string below.
  message[sizeof message - 1] = '\0';
  // This comes before the result is looked at: a hook that threw also asked for a stop, and the
  // result code would hide the real error.
  if (hook.error) std::rethrow_exception(hook.error);
  if (result == KQZIP_CANCELLED && message[0] != '\0') throw EZipCancelled(message);
  if (result == KQZIP_OK) {
    success_count_ = static_cast<int>(args.extracted);
    skipped_count_ = static_cast<int>(args.skipped);
    return;
  }
  // The range test relies on KQZIP_CANCELLED being the highest known code; a new code above it
  // would end here. A failure without a message, a cancelled one included, gets this general text
  // too.
  if (result < KQZIP_OK || result == KQZIP_INTERNAL || result > KQZIP_CANCELLED || message[0] == '\0')
    throw EZipMaster("Fatal DLL Error: abort exception");
  throw EZipMaster(message);
}

void RegisterZipMasterClass() { RegisterComponentClass<TZipMaster>("TZipMaster"); }

void RegisterZipMasterWriter() {
  // The cast is unchecked and relies on the writer being called only for components registered
  // under this class name.
  RegisterComponentWriter("TZipMaster", [](TComponent& component, TWriter& writer) {
    static_cast<TZipMaster&>(component).WriteProperties(writer);
  });
}
