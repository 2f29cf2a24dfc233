/*
 * Rewrites an archive entry by entry into out, or returns false before anything goes to out, which
 * leaves the caller free to carry the given archive unchanged.
 */
#include "tools/fspack/split_archive.h"

#include <algorithm>

#include "zip/disk/disk.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

namespace fspack {

bool SplitLargeEntries(const std::string& zip_path, TStream& out) {
  zipdisk::ArchiveFile file(zip_path);
  ZipReader reader(file);
  auto large = [](const ZipEntry& e) { return !e.IsFolder() && e.uncompressed_size > kSplitAboveBytes; };
  if (std::none_of(reader.Entries().begin(), reader.Entries().end(), large)) return false;
  // The writer makes classic archives: one that needs Zip64, or would once
  // its blocks' flushes are added, is carried as given.
  auto zip64 = [](const ZipEntry& e) {
    return e.uncompressed_size >= kMaxClassicBytes || e.compressed_size >= kMaxClassicBytes;
  };
  // The margin is one sixty-fourth: 4294967295 - 67108863 = 4227858432, so an archive of that many
  // bytes or more is declined.
  if (file.Size() >= kMaxClassicBytes - kMaxClassicBytes / 64 ||
      std::any_of(reader.Entries().begin(), reader.Entries().end(), zip64))
    return false;
  ZipWriter writer(out, 6);
  for (const ZipEntry& e : reader.Entries()) {
    // The comparison in large is strict, so an entry of exactly 8388608 bytes is copied without
    // being inflated.
    if (!large(e)) {
      writer.AddCompressed(e, file);
      continue;
    }
    writer.AddInBlocks(e.name, e.uncompressed_size, e.ModifiedTime(), kBlockBytes,
                       [&](ByteSink& sink) { reader.Extract(e, sink); });
  }
  writer.Finish();
  return true;
}

}  // namespace fspack
