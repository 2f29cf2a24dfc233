#include "tools/fspack/pending_file.h"

#include <sys/stat.h>

#include "platform/exceptions.h"
#include "platform/files.h"

namespace fspack {

namespace {
constexpr int kMaxNameAttempts = 1000;
}

TPendingFile::TPendingFile(std::string final_path) : final_path_(std::move(final_path)) {
  for (int k = 0; k < kMaxNameAttempts; ++k) {
    std::string candidate = final_path_ + ".part" + std::to_string(k);
    switch (files::CreateNew(candidate)) {
      case files::CreateResult::Created:
        temp_path_ = candidate;
        return;
      case files::CreateResult::AlreadyExists:
        continue;
      case files::CreateResult::Failed:
        throw EFCreateError(Format("Cannot create file \"%s\". %s", candidate.c_str(), files::LastErrorText().c_str()));
    }
  }
  throw EFCreateError(Format("Cannot create file \"%s.part*\". All %d names are taken", final_path_.c_str(),
                             kMaxNameAttempts));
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
    throw EFCreateError(Format("Cannot create file \"%s\". %s", final_path_.c_str(), files::LastErrorText().c_str()));
  committed_ = true;
}

}  // namespace fspack
