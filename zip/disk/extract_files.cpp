// The reading half of the zip code on real files: extracting an archive file
// into a folder, and checking one as extraction would.
#include "zip/disk/disk.h"

#include "platform/exceptions.h"
#include "zip/kqzipdll.h"

namespace zipdisk {

// Works from the outermost level inward, so a parent exists before its child is tried. The result
// counts only folders newly made: for a, b, c with a already on disk it is 2, and for an empty
// path 0.
size_t FolderTarget::MakeFolder(const std::vector<std::string>& path) {
  size_t made = 0;
  for (size_t i = 1; i <= path.size(); ++i) {
    std::string folder = Join(path, i);
    if (made_.Find(folder) != NameIndex::kAbsent) continue;
    if (MakeOneFolder(folder)) ++made;
    // Recorded also when the folder was there already, so later calls skip the system call. If
    // MakeOneFolder raises, this level stays unrecorded.
    made_.Add(std::move(folder), 0);
  }
  return made;
}

void FolderTarget::RemoveFolder(const std::vector<std::string>& path) {
  std::string folder = Join(path, path.size());
  // Forgotten before removal, or a later MakeFolder would skip the level and files created below
  // it would fail. If the system refuses the removal, no error is raised, and MakeOneFolder finds
  // the folder again.
  made_.Remove(folder);
  RemoveOneFolder(folder);
}

std::string FolderTarget::TempName(const std::string& folder, unsigned n) {
  return Format("%s%s%s%u%s", folder.c_str(), kSeparator, KQZIP_TEMP_PREFIX, n, KQZIP_TEMP_SUFFIX);
}

ExtractResult ExtractArchiveFile(const std::string& archive, const std::string& folder,
                                 const ExtractOptions& options, const ExtractProgress& progress) {
  ArchiveFile source(archive);
  return ExtractArchiveFile(source, folder, options, progress);
}

ExtractResult ExtractArchiveFile(const ArchiveFile& archive, const std::string& folder,
                                 const ExtractOptions& options, const ExtractProgress& progress) {
  ZipReader reader(archive);
  // Constructing the target creates the folder on disk, so an exception from the reader's
  // constructor leaves none behind.
  FolderTarget target(folder);
  return ExtractArchive(reader, target, options, progress);
}

namespace {

// A target that writes nothing: checking an archive's data extracts it here.
class DiscardTarget : public ExtractTarget {
 public:
  size_t MakeFolder(const std::vector<std::string>&) override { return 0; }
  void RemoveFolder(const std::vector<std::string>&) override {}
  bool Exists(const std::vector<std::string>&) override { return false; }
  std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>&) override {
    struct Discard : OutputFile {
      void Write(const void*, size_t) override {}
      void WriteAt(uint64_t, const void*, size_t) override {}
      void Close(int64_t) override {}
      // True reports the file as put in place; false would mean its name was taken.
      bool Publish(bool) override { return true; }
    };
    return std::unique_ptr<OutputFile>(new Discard);
  }
};

}  // namespace

ArchiveLanding CheckArchiveFile(const std::string& archive, const ExtractOptions& options, bool verify_data) {
  ArchiveFile source(archive);
  ZipReader reader(source);
  ExtractPlan plan = PlanExtraction(reader, options);
  ArchiveLanding landing;
  landing.total_bytes = plan.total_bytes;
  for (const PlannedEntry& p : plan.entries) {
    if (p.entry->IsFolder()) continue;
    std::string path;
    // The parts "a" and "b.txt" give "a/b.txt"; no separator precedes the first.
    for (const std::string& name : p.path) path += (path.empty() ? "" : "/") + name;
    landing.files.push_back(path);
  }
  if (verify_data) {
    DiscardTarget discard;
    ExtractOptions replacing = options;
    replacing.overwrite = true;  // nothing is there to keep
    // The result is dropped, since bad data shows itself as an exception.
    ExtractArchive(reader, discard, replacing);
  }
  return landing;
}

}  // namespace zipdisk
