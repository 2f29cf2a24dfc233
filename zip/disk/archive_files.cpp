/*
 * Ties the zip reader and writer to real files. Extraction and checking both open the archive and
 * read it through a ZipReader; extraction hands it to a FolderTarget, while checking only plans
 * and reports where files would land. Creation builds a temporary file and swaps it in once
 * complete.
 */
#include "zip/disk/disk.h"

#include <ctime>

#include "platform/files.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_writer.h"

namespace zipdisk {

std::string BaseName(const std::string& path) {
  // Both separators count on either platform: "a/b\c.txt" gives "c.txt", and a path ending in one
  // gives an empty name.
  size_t last = path.find_last_of("/\\");
  return last == std::string::npos ? path : path.substr(last + 1);
}

void FolderTarget::MakeFolder(const std::vector<std::string>& path) {
  // Parents come first: {"a", "b"} makes a, then a/b. A folder is recorded only after
  // MakeOneFolder returns, so one that raised is tried again.
  for (size_t i = 1; i <= path.size(); ++i) {
    std::string folder = Join(path, i);
    if (made_.count(folder)) continue;
    MakeOneFolder(folder);
    made_.insert(folder);
  }
}

ExtractResult ExtractArchiveFile(const std::string& archive, const std::string& folder,
                                 const ExtractOptions& options) {
  ArchiveFile source(archive);
  ZipReader reader(source);
  FolderTarget target(folder);
  return ExtractArchive(reader, target, options);
}

ArchiveLanding CheckArchiveFile(const std::string& archive, const ExtractOptions& options, bool verify_data) {
  ArchiveFile source(archive);
  ZipReader reader(source);
  ExtractPlan plan = PlanExtraction(reader, options);
  struct Discard : ByteSink {
    void Write(const void*, size_t) override {}
  } discard;
  ArchiveLanding landing;
  landing.total_bytes = plan.total_bytes;
  for (const PlannedEntry& p : plan.entries) {
    if (p.entry->IsFolder()) continue;
    std::string path;
    for (const std::string& name : p.path) path += (path.empty() ? "" : "/") + name;
    landing.files.push_back(path);
    if (verify_data) reader.Extract(*p.entry, discard);
  }
  return landing;
}

void CreateArchiveFile(const std::string& out, const std::vector<std::string>& files, int level) {
  if (out.empty()) zipfault::BadArgument("no archive name");
  std::string temp;
  for (int k = 0;; ++k) {
    temp = Format("%s.%d.tmp", out.c_str(), k);
    if (CreateNewFile(temp)) break;
    // Suffixes 0 to 100 are tried, 101 names in all, before giving up.
    if (k >= 100) zipfault::CannotWrite(temp, files::LastErrorText());
  }
  bool published = false;
  // Declared before the stream, so on an exception the stream is destroyed before the file is
  // deleted.
  struct Cleanup {
    const std::string& temp;
    bool& published;
    ~Cleanup() {
      if (!published) files::Delete(temp);
    }
  } cleanup{temp, published};
  {
    TFileStream stream(temp, FileMode::Create);
    ZipWriter writer(stream, level);
    for (const std::string& file : files) {
      TFileStream input(file, FileMode::OpenRead);
      writer.Add(BaseName(file), input, FileModifiedTime(file));
    }
    writer.Finish();
  }
  if (!files::Replace(temp, out)) zipfault::CannotWrite(out, files::LastErrorText());
  published = true;
}

}  // namespace zipdisk
