#include "zip/format/extract.h"

#include "zip/format/entry_names.h"

ExtractResult ExtractArchive(ZipReader& reader, ExtractTarget& target, const ExtractOptions& options) {
  struct Planned {
    const ZipEntry* entry;
    std::vector<std::string> path;
  };
  std::vector<Planned> plan;
  for (const ZipEntry& entry : reader.Entries()) {
    std::vector<std::string> path = entrynames::TargetPath(entry.name, options.keep_folders);
    if (!entry.IsFolder()) ZipReader::CheckSupported(entry);
    if (!path.empty()) plan.push_back({&entry, std::move(path)});
  }

  ExtractResult result;
  for (const Planned& p : plan) {
    if (p.entry->IsFolder()) {
      target.MakeFolder(p.path);
      continue;
    }
    if (p.path.size() > 1) target.MakeFolder(std::vector<std::string>(p.path.begin(), p.path.end() - 1));
    std::unique_ptr<OutputFile> file = target.CreateOutput(p.path, options.overwrite);
    if (!file) {
      ++result.skipped;
      continue;
    }
    reader.Extract(*p.entry, *file);
    file->Commit(p.entry->ModifiedTime());
    ++result.extracted;
  }
  return result;
}
