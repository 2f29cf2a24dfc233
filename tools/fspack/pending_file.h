// An output file that appears under its final name only once it is complete:
// it is written under a temporary name beside the final one (created
// exclusively and held open) and renamed at the end; abandoned, it is
// deleted. Failures name the final file, never the temporary one.
#pragma once

#include <memory>
#include <string>

#include "platform/streams.h"

namespace fspack {

class TPendingFile {
 public:
  // Raises EFCreateError "Cannot create file "<final_path>". <reason>",
  // also when anything but a regular file has the final name: a folder, a
  // device, a FIFO, a socket, or a symbolic link to one of these ("A folder
  // is in its place", "A symbolic link to a device is in its place").
  explicit TPendingFile(std::string final_path);
  ~TPendingFile();  // deletes the temporary file unless committed
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  const std::string& FinalPath() const { return final_path_; }
  // Where the bytes go until Commit. A write that fails raises EWriteError
  // "Cannot write file "<final_path>". <reason>".
  TStream& Stream();
  // Renames the temporary file to the final name, replacing what is there.
  // Raises EFCreateError when that fails.
  void Commit();

 private:
  class TOutput;
  std::string final_path_;
  std::string temp_path_;
  std::unique_ptr<TFileStream> held_;
  std::unique_ptr<TOutput> output_;
  bool committed_ = false;
};

}  // namespace fspack
