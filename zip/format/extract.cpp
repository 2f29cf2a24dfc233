#include "zip/format/extract.h"

#include <algorithm>

#include "zip/format/entry_names.h"
#include "zip/format/zip_error.h"

ExtractPlan PlanExtraction(const ZipReader& reader, const ExtractOptions& options) {
  ExtractPlan plan;
  entrynames::LandingPlaces places;
  for (const ZipEntry& entry : reader.Entries()) {
    std::vector<std::string> path = entrynames::TargetPath(entry.name, options.keep_folders);
    if (path.empty()) continue;
    std::string other = places.Add(entry.name, path, entry.IsFolder());
    if (!other.empty()) zipfault::CollidingNames(other, entry.name);
    if (!entry.IsFolder()) {
      ZipReader::CheckSupported(entry);
      // Declared sizes are not checked yet: saturate rather than wrap.
      plan.total_bytes += std::min(entry.uncompressed_size, UINT64_MAX - plan.total_bytes);
    }
    plan.entries.push_back({&entry, std::move(path)});
  }
  return plan;
}

ExtractResult ExtractArchive(ZipReader& reader, ExtractTarget& target, const ExtractOptions& options) {
  ExtractPlan plan = PlanExtraction(reader, options);
  ExtractResult result;
  for (const PlannedEntry& p : plan.entries) {
    if (p.entry->IsFolder()) {
      target.MakeFolder(p.path);
      continue;
    }
    if (p.path.size() > 1) target.MakeFolder(std::vector<std::string>(p.path.begin(), p.path.end() - 1));
    if (!options.overwrite && target.Exists(p.path)) {
      ++result.skipped;
      continue;
    }
    std::unique_ptr<OutputFile> file = target.CreateOutput(p.path);
    reader.Extract(*p.entry, *file);
    file->Close(p.entry->ModifiedTime());
    if (file->Publish(options.overwrite))
      ++result.extracted;
    else
      ++result.skipped;
  }
  return result;
}
