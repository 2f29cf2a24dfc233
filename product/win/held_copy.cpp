// Copies held from creation to use, checked by SHA-256 (held_copy.h).
#include "product/win/held_copy.h"

#include <windows.h>

#include <vector>

#include "platform/files.h"
#include "platform/win/text.h"

namespace kiv {
namespace {

constexpr DWORD kChunkBytes = 64 * 1024;

bool Identity(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) { return GetFileInformationByHandle(file, info) != 0; }

// A file index is unique only within its volume, so the serial number is compared too. Names play
// no part: two hard links to one file are the same file.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The digest and size of everything the handle reads from its start.
bool Sum(HANDLE file, Sha256::Digest* digest, uint64_t* size) {
  LARGE_INTEGER start{};
  // Earlier reads leave the handle's position at the end, so without going back a second check
  // would sum nothing. The position belongs to the handle, so two checks of one copy must not run
  // at once.
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  Sha256 sum;
  std::vector<unsigned char> buffer(kChunkBytes);
  *size = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), kChunkBytes, &got, nullptr)) return false;
    // A successful read of no bytes is the end of the file; a failed read has already returned.
    if (got == 0) break;
    sum.Update(buffer.data(), got);
    *size += got;
  }
  *digest = sum.Finish();
  return true;
}

}  // namespace

// Copies and sums in one pass, then exchanges the writing handle for a reading one and checks the
// file again through it. On success the result's file stays open and its error is empty; on
// failure the file is closed, the error is set, and name_taken or damaged marks the cases a caller
// can tell apart.
HeldCopy MakeHeldCopy(const std::string& source, const std::string& copy) {
  HeldCopy result;
  auto fail = [&result](const std::string& error) {
    result.file.reset();
    result.error = error;
    return std::move(result);
  };
  unique_hfile in(CreateFileW(text::ToWide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return fail(files::CannotCreateText(copy, "Cannot read \"" + source + "\": " + files::LastErrorText()));
  std::wstring wide = text::ToWide(copy);
  // CREATE_NEW fails when the name exists, so no file already there is overwritten.
  unique_hfile out(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out) {
    DWORD error = GetLastError();
    result.name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION;
    // Plain fail, not fail_and_delete: the file under this name, if there is one, was not made
    // here and must stay.
    return fail(files::CannotCreateText(copy, files::SystemErrorText(error)));
  }
  auto fail_and_delete = [&](const std::string& error) {
    // Both handles are closed first, since neither shares deletion and DeleteFileW would fail
    // while one is open. The error text was built before the call, so closing them cannot change
    // it.
    out.reset();
    result.file.reset();
    // Never through a link that took the name meanwhile.
    if (!files::ResolvesElsewhere(copy)) DeleteFileW(wide.c_str());
    return fail(error);
  };

  Sha256 sum;
  std::vector<unsigned char> buffer(kChunkBytes);
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in.get(), buffer.data(), kChunkBytes, &got, nullptr))
      return fail_and_delete("Cannot read \"" + source + "\": " + files::LastErrorText());
    if (got == 0) break;
    sum.Update(buffer.data(), got);
    result.size += got;
    // A write that reports success but stores fewer bytes than were read counts as a failure, or
    // the copy would be cut short.
    if (!WriteFile(out.get(), buffer.data(), got, &put, nullptr) || put != got)
      return fail_and_delete(files::CannotCreateText(copy, files::LastErrorText()));
  }
  result.digest = sum.Finish();
  BY_HANDLE_FILE_INFORMATION written{}, held{};
  // The identity is taken while the writing handle is still open, so it is surely that of the file
  // written, whatever bears the name later.
  if (!Identity(out.get(), &written)) return fail_and_delete(files::CannotCreateText(copy, files::LastErrorText()));

  // A handle that may write keeps a program from starting; the one that
  // replaces it shares reading only, and the file is then checked to be the
  // one written, holding the bytes summed.
  out.reset();
  result.file.reset(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!result.file) {
    // Another program opened it for writing in the moment between.
    DWORD error = GetLastError();
    result.damaged = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return fail_and_delete(result.damaged ? "The copy \"" + copy + "\" was opened by another program while it was made."
                                          : files::CannotCreateText(copy, files::SystemErrorText(error)));
  }
  // The order matters: held is filled before SameFile reads it, and StillHolds, which reads the
  // whole file again, comes last. It compares with the size and digest summed from the source, so
  // both must be set by now.
  if (!Identity(result.file.get(), &held) || !SameFile(written, held) || !StillHolds(result)) {
    result.damaged = true;
    return fail_and_delete("The copy \"" + copy + "\" was changed while it was made.");
  }
  return result;
}

// Compares files rather than paths, so another spelling of the same path still matches. False also
// covers a failed query or open, so it does not prove that the process runs something else.
bool RunsHeldCopy(const HeldCopy& copy, HANDLE process) {
  std::vector<wchar_t> image(32768);
  DWORD length = DWORD(image.size());
  if (!copy.file || !QueryFullProcessImageNameW(process, 0, image.data(), &length)) return false;
  // Asks for attributes only and shares everything, so that this open does not clash with the held
  // handle or the running image.
  unique_hfile mapped(CreateFileW(image.data(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION held{}, found{};
  return mapped && Identity(copy.file.get(), &held) && Identity(mapped.get(), &found) && SameFile(held, found);
}

bool StillHolds(const HeldCopy& copy) {
  Sha256::Digest digest{};
  uint64_t size = 0;
  // A result without a file gives false before Sum is called. The size is compared before the
  // digest, and both come from the open handle, not from whatever the name leads to now.
  return copy.file && Sum(copy.file.get(), &digest, &size) && size == copy.size && digest == copy.digest;
}

}  // namespace kiv
