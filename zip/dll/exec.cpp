/*
 * Carries out one extraction or creation request described by a caller's struct, and reports the
 * outcome as an integer code with text in the caller's buffer. Each request first checks the
 * struct's size and zeroes its counts, then passes its work to Guarded as a lambda. Argument
 * errors found inside the lambda are raised like other failures, so they too get a code and a
 * message. The counts are filled in as the last step and stay zero when the work fails.
 */
#include "zip/dll/exec.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "zip/disk/disk.h"
#include "zip/format/zip_error.h"

namespace {

// Copies text, cut to fit before a UTF-8 character rather than inside one.
void SetMessage(char* buffer, unsigned long size, const std::string& text) {
  // Without this test, a size of 0 would wrap round in size - 1 below.
  if (!buffer || size == 0) return;
  // One byte is kept for the null. With size 4 and the bytes 61 62 C3 A9, n starts at 3, steps
  // back from the continuation byte A9 to 2, and "ab" is copied.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Runs work, mapping its failures; other_code is the code of a platform
// exception that is not a zip fault (a stream error, say).
template <typename Work>
int Guarded(char* message, unsigned long message_size, int other_code, Work work) noexcept {
  // Cleared first, so success and the catch-all below leave an empty string, not an earlier
  // request's text.
  SetMessage(message, message_size, "");
  try {
    work();
    return KQZIP_OK;
  } catch (const EZipFault& e) {
    SetMessage(message, message_size, e.Message());
    return static_cast<int>(e.Fault());
  } catch (const Exception& e) {
    SetMessage(message, message_size, e.Message());
    return other_code;
  } catch (const std::bad_alloc&) {
    SetMessage(message, message_size, "Out of memory");
    return KQZIP_INTERNAL;
  } catch (...) {
    return KQZIP_INTERNAL;
  }
}

}  // namespace

int RunUnzipRequest(KqUnzipArgs* args) {
  // The size is compared before another field is used: with a different layout, even the message
  // pointer could not be relied on, so only the code reports this.
  if (!args || args->cb != sizeof(KqUnzipArgs)) return KQZIP_BAD_ARGUMENT;
  args->extracted = args->skipped = 0;
  return Guarded(args->message, args->message_size, KQZIP_WRITE_ERROR, [args] {
    if (!args->archive || !args->base_dir) zipfault::BadArgument("no archive or folder");
    ExtractOptions options;
    options.overwrite = (args->options & KQZIP_EXTR_OVERWRITE) != 0;
    options.keep_folders = (args->options & KQZIP_EXTR_DIRNAMES) != 0;
    ExtractProgress progress;
    if (args->progress) {
      progress = [args](uint64_t done, uint64_t total, const std::string& entry) {
        // The caller's function returns 0 to go on, which becomes true here.
        return args->progress(args->progress_context, done, total, entry.c_str()) == 0;
      };
    }
    ExtractResult result = zipdisk::ExtractArchiveFile(args->archive, args->base_dir, options, progress);
    args->extracted = result.extracted;
    args->skipped = result.skipped;
  });
}

int RunZipRequest(KqZipArgs* args) {
  if (!args || args->cb != sizeof(KqZipArgs)) return KQZIP_BAD_ARGUMENT;
  args->added = 0;
  return Guarded(args->message, args->message_size, KQZIP_WRITE_ERROR, [args] {
    if (!args->archive || (args->file_count && !args->files)) zipfault::BadArgument("no archive or files");
    std::vector<std::string> files;
    // Every name is checked before the archive is created, so a null one fails the request with
    // nothing written.
    for (unsigned long i = 0; i < args->file_count; ++i) {
      if (!args->files[i]) zipfault::BadArgument("a null file name");
      files.push_back(args->files[i]);
    }
    zipdisk::CreateArchiveFile(args->archive, files, args->level);
    args->added = static_cast<unsigned long>(files.size());
  });
}
