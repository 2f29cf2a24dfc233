// The extraction library's request (unzdll.dll), apart from the creation
// library's so that neither library carries the other's code.
#include <memory>

#include "zip/dll/exec.h"
#include "zip/dll/guarded.h"
#include "zip/disk/disk.h"

using zipexec::Guarded;

namespace {

// The caller's progress function. A named type rather than a lambda inside
// the request: std::function keeps its target's type name, and a lambda's
// spells out the whole enclosing signature.
struct CallerProgress {
  KqUnzipArgs* args;
  bool operator()(uint64_t done, uint64_t total, const std::string& entry) const {
    return args->progress(args->progress_context, done, total, entry.c_str()) == 0;
  }
};

}  // namespace

int RunUnzipRequest(KqUnzipArgs* args) {
  if (!args || (args->cb != sizeof(KqUnzipArgs) && args->cb != KQZIP_UNZIP_ARGS_BEFORE_KEEP) || !args->archive ||
      !args->base_dir)
    return KQZIP_BAD_ARGUMENT;
  // What a caller of the interface before keep passes has none.
  const unsigned long kept = args->cb == sizeof(KqUnzipArgs) && args->keep ? args->keep_count : 0;
  for (unsigned long i = 1; i < kept; ++i)
    if (args->keep[i] <= args->keep[i - 1]) return KQZIP_BAD_ARGUMENT;  // not in rising order
  args->extracted = args->skipped = 0;
  return Guarded(args->message, args->message_size, KQZIP_WRITE_ERROR, [args, kept] {
    ExtractOptions options;
    options.overwrite = (args->options & KQZIP_EXTR_OVERWRITE) != 0;
    options.keep_folders = (args->options & KQZIP_EXTR_DIRNAMES) != 0;
    options.keep = args->keep;
    options.keep_count = kept;
    ExtractProgress progress;
    if (args->progress) progress = CallerProgress{args};
    // The caller's handle, when it gives one, is the only way to the archive.
    std::unique_ptr<zipdisk::ArchiveFile> archive =
        args->archive_file ? zipdisk::ArchiveFile::Borrow(reinterpret_cast<intptr_t>(args->archive_file))
                           : std::make_unique<zipdisk::ArchiveFile>(args->archive);
    ExtractResult result = zipdisk::ExtractArchiveFile(*archive, args->base_dir, options, progress);
    args->extracted = result.extracted;
    args->skipped = result.skipped;
  });
}
