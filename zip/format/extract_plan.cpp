// Planning an extraction: where each entry lands, checked before anything is
// written (extract.h). In a file of its own, so that a program that only
// checks an archive does not take the extraction with it.
#include <algorithm>

#include "zip/format/entry_names.h"
#include "zip/format/extract.h"
#include "zip/format/zip_error.h"

ExtractPlan PlanExtraction(const std::vector<ZipEntry>& entries, const ExtractOptions& options) {
  ExtractPlan plan;
  entrynames::LandingPlaces places;
  for (const ZipEntry& entry : entries) {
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
