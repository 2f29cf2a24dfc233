// Setup's working folder (setup_work_folder.h), made once per run and
// discarded at exit, after the components that used it are gone.
#include "app/setup_work_folder.h"

#include <cstdlib>
#include <utility>

#include "filestore/FileSrc.h"
#include "platform/files.h"
#include "runstate/work_folder.h"

namespace setupwork {
namespace {

work_folder::Folder& Current() {
  static work_folder::Folder* folder = new work_folder::Folder();  // outlives every static destructor
  return *folder;
}

void DiscardAtExit() {
  TFileSource::SetTempFolder(std::string());
  work_folder::Discard(std::move(Current()));
}

}  // namespace

void Begin() {
  std::string temp = files::TempFolder();
  work_folder::RemoveDead(temp, kPrefix);
  Current() = work_folder::Create(temp, kPrefix);
  TFileSource::SetTempFolder(Current().path);
  std::atexit(DiscardAtExit);
}

}  // namespace setupwork
