#include "tools/fspack/pending_file.h"

#include <sys/stat.h>

#include "platform/exceptions.h"
#include "platform/files.h"

namespace fspack {

namespace {
constexpr int kMaxNameAttempts = 1000;

// What stands at path when it is not a regular file (links followed, so that
// a link to a device names the device): "" for a regular file or nothing.
// Renaming the finished file over any of these would replace it, a device
// node or a pipe another program reads from among them.
std::string NotAFile(const std::string& path) {
  struct stat target;
  if (stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode)) return "";
  const char* kind = S_ISDIR(target.st_mode)    ? "folder"
                     : S_ISFIFO(target.st_mode) ? "FIFO (named pipe)"
                     : S_ISSOCK(target.st_mode) ? "socket"
                                                : "device";
  struct stat entry;
  bool link = lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  return std::string(link ? "A symbolic link to a " : "A ") + kind;
}

}  // namespace

// The held file, with write failures that name the final file.
class TPendingFile::TOutput : public TStream {
 public:
  TOutput(TFileStream& file, const std::string& final_path) : file_(file), final_path_(final_path) {}
  size_t Read(void* buffer, size_t count) override { return file_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override {
    size_t n = file_.Write(buffer, count);
    if (n == 0 && count > 0)
      throw EWriteError(Format("Cannot write file \"%s\". %s", final_path_.c_str(), files::LastErrorText().c_str()));
    return n;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return file_.Seek(offset, origin); }

 private:
  TFileStream& file_;
  const std::string& final_path_;
};

TPendingFile::TPendingFile(std::string final_path) : final_path_(std::move(final_path)) {
  // Found now, not when the outputs of a command are renamed one by one.
  std::string in_place = NotAFile(final_path_);
  if (!in_place.empty()) files::RaiseCannotCreate(final_path_, in_place + " is in its place");
  for (int k = 0; k < kMaxNameAttempts && !held_; ++k) {
    std::string name = final_path_ + ".part" + std::to_string(k);
    if (files::CreateNew(name, held_) == files::CreateResult::Failed)
      files::RaiseCannotCreate(final_path_, files::LastErrorText());
  }
  if (!held_)
    files::RaiseCannotCreate(final_path_, Format("The %d names for unfinished copies beside it are taken",
                                                 kMaxNameAttempts));
  temp_path_ = held_->Path();
  output_ = std::make_unique<TOutput>(*held_, final_path_);
}

TPendingFile::~TPendingFile() {
  if (committed_) return;
  if (held_)
    files::DeleteHeldFile(std::move(held_));
  else
    files::Delete(temp_path_);
}

TStream& TPendingFile::Stream() { return *output_; }

void TPendingFile::Commit() {
  // Reserved with owner-only access; the finished file gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(int(held_->Handle()), 0666 & ~mask);
  output_.reset();
  held_.reset();  // closed first: a file held open may not be renamed everywhere
  if (!files::Replace(temp_path_, final_path_)) files::RaiseCannotCreate(final_path_, files::LastErrorText());
  committed_ = true;
}

}  // namespace fspack
