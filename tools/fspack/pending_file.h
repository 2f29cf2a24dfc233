// An output file that appears under its final name only once it is complete:
// it is written under a temporary name beside the final one (reserved by
// exclusive creation) and renamed at the end; abandoned, it is deleted.
#pragma once

#include <string>

namespace fspack {

class TPendingFile {
 public:
  explicit TPendingFile(std::string final_path);
  ~TPendingFile();  // deletes the temporary file unless committed
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  const std::string& Path() const { return temp_path_; }
  const std::string& FinalPath() const { return final_path_; }
  // Renames the temporary file to the final name, replacing what is there.
  // Raises EFCreateError when that fails.
  void Commit();

 private:
  std::string final_path_;
  std::string temp_path_;
  bool committed_ = false;
};

}  // namespace fspack
