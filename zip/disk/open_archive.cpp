// Opening an archive file, in a file of its own: TZipMaster only reads an
// archive's directory and should not take the extraction and writing code
// into the setup program with it.
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

namespace zipdisk {

std::unique_ptr<TFileStream> OpenArchiveFile(const std::string& archive) {
  try {
    return std::make_unique<TFileStream>(archive, FileMode::OpenRead);
  } catch (const EStreamError&) {
    zipfault::Raise(ZipFault::NotReadable);
  }
}

}  // namespace zipdisk
