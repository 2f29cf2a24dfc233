// The writing half of the zip code on real files: creating an archive file.
#include "platform/files.h"
#include "platform/streams.h"
#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_writer.h"

namespace zipdisk {

// Builds an archive in a reserved temporary file beside the target and moves it into place only
// after the writer has finished. An exception before that deletes the temporary file.
void CreateArchiveFile(const std::string& out, const std::vector<std::string>& files, int level) {
  if (out.empty()) zipfault::BadArgument("no archive name");
  std::string temp = files::ReserveNewFile([&](int k) { return Format("%s.%d.tmp", out.c_str(), k); }, 100);
  bool published = false;
  struct Cleanup {
    const std::string& temp;
    bool& published;
    ~Cleanup() {
      if (!published) files::Delete(temp);
    }
  } cleanup{temp, published};
  {
    // The inner scope destroys the writer and stream before Replace moves the file.
    TFileStream stream(temp, FileMode::Create);
    ZipWriter writer(stream, level);
    for (const std::string& file : files) {
      TFileStream input(file, FileMode::OpenRead);
      writer.Add(files::BaseName(file), input, files::ModifiedTime(file));
    }
    writer.Finish();
  }
  if (!files::Replace(temp, out)) zipfault::CannotWrite(out, files::LastErrorText());
  // From here the file lives under its final name, so Cleanup must not delete by the temporary
  // one.
  published = true;
}

}  // namespace zipdisk
