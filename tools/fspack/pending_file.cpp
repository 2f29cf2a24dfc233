#include "tools/fspack/pending_file.h"

#include <sys/stat.h>

#include "platform/exceptions.h"
#include "platform/files.h"

namespace fspack {

namespace {
constexpr int kMaxNameAttempts = 1000;
}

TPendingFile::TPendingFile(std::string final_path) : final_path_(std::move(final_path)) {
  temp_path_ = files::ReserveNewFile([this](int k) { return final_path_ + ".part" + std::to_string(k); },
                                     kMaxNameAttempts);
}

TPendingFile::~TPendingFile() {
  if (!committed_) files::Delete(temp_path_);
}

void TPendingFile::Commit() {
  // Reserved with owner-only access; the finished file gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  chmod(temp_path_.c_str(), 0666 & ~mask);
  if (!files::Replace(temp_path_, final_path_))
    files::RaiseCannotCreate(final_path_, files::LastErrorText());
  committed_ = true;
}

}  // namespace fspack
