// The creation library's request (zipdll.dll), apart from the extraction
// library's so that neither library carries the other's code.
#include <string>
#include <vector>

#include "zip/dll/exec.h"
#include "zip/dll/guarded.h"
#include "zip/disk/disk.h"

using zipexec::Guarded;

int RunZipRequest(KqZipArgs* args) {
  if (!args || args->cb != sizeof(KqZipArgs)) return KQZIP_BAD_ARGUMENT;
  args->added = 0;
  return Guarded(args->message, args->message_size, KQZIP_WRITE_ERROR, [args] {
    if (!args->archive || (args->file_count && !args->files)) zipfault::BadArgument("no archive or files");
    std::vector<std::string> files;
    for (unsigned long i = 0; i < args->file_count; ++i) {
      if (!args->files[i]) zipfault::BadArgument("a null file name");
      files.push_back(args->files[i]);
    }
    zipdisk::CreateArchiveFile(args->archive, files, args->level);
    args->added = static_cast<unsigned long>(files.size());
  });
}
