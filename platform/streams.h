// Byte streams: the abstract stream with exact reads and writes, files, memory
// and a read-only window onto part of another stream. Portable: the file
// system calls live in files_posix.cpp and files_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/exceptions.h"

enum class SeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads or writes up to count bytes; returns how many were transferred.
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }
  int64_t Size();

  // Reads until count bytes have come or the stream ends; returns how many
  // came (fewer than count only at the end).
  size_t ReadUpTo(void* buffer, size_t count);
  // Exact transfers: raise EReadError "Stream read error" or EWriteError
  // "Stream write error" when fewer than count bytes move.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
  int32_t ReadInt32();           // little-endian
  void WriteInt32(int32_t value);
  uint32_t ReadUInt32();
  void WriteUInt32(uint32_t value);

  // Copies exactly count bytes from source (EReadError when it has fewer).
  void CopyFrom(TStream& source, int64_t count);
};

enum class FileMode {
  // Existing file, read only. On Windows the open shares writing, so that a
  // file another handle holds open for writing (a file source's working
  // file) can be read; it never shares deleting.
  OpenRead,
  OpenReadWrite,  // existing file
  Create,         // create or truncate, read and write
  // A new file, read and write; fails when any entry of that name is there,
  // so a planted file or link is never opened. While the stream is open,
  // Windows lets no other handle write, delete or rename the file, and lets
  // others read it only when they share writing; elsewhere nothing is denied.
  CreateNew,
};

// A file on disk. Opening failures raise EFOpenError or EFCreateError with the
// system's reason.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, FileMode mode);
  // Takes over a file the system has opened (a HANDLE on Windows, a file
  // descriptor elsewhere), for the file services of files.h.
  TFileStream(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  ~TFileStream() override;
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  const std::string& Path() const { return path_; }
  intptr_t Handle() const { return handle_; }

 private:
  std::string path_;
  intptr_t handle_;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  const std::vector<uint8_t>& Bytes() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};

// Read-only view of length bytes of base starting at base's current position.
// Reads stop at the end of the window; Seek moves within it.
class TWindowStream : public TStream {
 public:
  TWindowStream(TStream& base, int64_t length);
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Remaining() const { return length_ - position_; }

 private:
  TStream& base_;
  int64_t start_;
  int64_t length_;
  int64_t position_ = 0;
};
