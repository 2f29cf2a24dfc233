// The step log described in log.h: the line format here, the appending file
// through kernel32's wide calls on Windows and through POSIX elsewhere.
#include "platform/log.h"

#include <cstdio>
#include <utility>

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win/text.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace logging {
namespace {

void AppendField(std::string* line, std::string_view field) {
  // Characters are replaced one for one, so a CR LF pair inside a field becomes two spaces.
  for (char c : field) *line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

std::string FailureText(const std::string& path, const std::string& reason) {
  return "Cannot write the log file \"" + path + "\". " + reason;
}

#ifdef _WIN32

intptr_t OpenForAppending(const std::string& path, std::string* reason) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of
  // the file as it is then, whoever else appends.
  HANDLE h = CreateFileW(text::ToWide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) *reason = files::LastErrorText();
  // INVALID_HANDLE_VALUE becomes -1 here, the value open returns on failure, so Log can test for
  // -1 on both systems.
  return reinterpret_cast<intptr_t>(h);
}

bool AppendAll(intptr_t handle, const std::string& data, std::string* reason) {
  DWORD written = 0;
  // The whole line goes out in a single call; splitting it would let another process append in the
  // middle.
  if (!WriteFile(reinterpret_cast<HANDLE>(handle), data.data(), DWORD(data.size()), &written, nullptr)) {
    *reason = files::LastErrorText();
    return false;
  }
  // A short write is still a success to WriteFile and sets no error of its own, so a full disk is
  // given as the reason.
  if (written == data.size()) return true;
  *reason = files::SystemErrorText(ERROR_DISK_FULL);
  return false;
}

void CloseHandleOf(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

#else

intptr_t OpenForAppending(const std::string& path, std::string* reason) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) *reason = files::SystemErrorText(uint32_t(errno));
  // A descriptor of 0 or more is valid; -1 is passed on as the failure mark.
  return fd;
}

bool AppendAll(intptr_t handle, const std::string& data, std::string* reason) {
  for (;;) {
    ssize_t n = ::write(int(handle), data.data(), data.size());
    if (n == ssize_t(data.size())) return true;
    // write reports EINTR only when nothing was written, so repeating the whole line can't double
    // part of it. A short write is not continued, because another process may have appended since;
    // it is reported as a full disk.
    if (n < 0 && errno == EINTR) continue;
    // A short append would leave half a line; there is nothing sensible to
    // add after it.
    *reason = files::SystemErrorText(uint32_t(n < 0 ? errno : ENOSPC));
    return false;
  }
}

void CloseHandleOf(intptr_t handle) { ::close(int(handle)); }

#endif

}  // namespace

LocalTime Now() {
  LocalTime t;
#ifdef _WIN32
  SYSTEMTIME now;
  GetLocalTime(&now);
  t = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
#else
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 stand for January 2025.
  t = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
#endif
  return t;
}

std::string FormatLine(const LocalTime& time, std::string_view program, std::string_view step, std::string_view outcome,
                       std::string_view message) {
  char stamp[32];
  // A four-digit year makes the stamp 19 characters plus the terminating zero, well within the
  // buffer.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  std::string line = stamp;
  // The tab goes before each field, so an empty field still keeps its column.
  for (std::string_view field : {program, step, outcome, message}) {
    line += '\t';
    AppendField(&line, field);
  }
  line += "\r\n";
  return line;
}

// Nothing is opened yet, so a bad path shows up only at the first Write.
Log::Log(std::string path, std::string program) : path_(std::move(path)), program_(std::move(program)) {}

Log::~Log() { Close(); }

Log::Log(Log&& other) noexcept
    : path_(std::move(other.path_)),
      program_(std::move(other.program_)),
      handle_(std::exchange(other.handle_, -1)),
      failure_(std::move(other.failure_)),
      reported_(other.reported_) {
  // A moved-from string may hold anything, so the path is cleared explicitly; enabled() is then
  // false and Write on the old object does nothing.
  other.path_.clear();
}

Log& Log::operator=(Log&& other) noexcept {
  // Moving an object onto itself would otherwise close its own file and clear its path.
  if (this != &other) {
    // The file held so far is closed first, since its handle is about to be overwritten.
    Close();
    path_ = std::move(other.path_);
    program_ = std::move(other.program_);
    handle_ = std::exchange(other.handle_, -1);
    failure_ = std::move(other.failure_);
    reported_ = other.reported_;
    other.path_.clear();
  }
  return *this;
}

void Log::Close() {
  if (handle_ != -1) CloseHandleOf(handle_);
  // Resetting the handle lets Close run again, as it does in the destructor after a failed write.
  handle_ = -1;
}

void Log::Write(std::string_view step, std::string_view outcome, std::string_view message) {
  // The first failure is final: later calls return here without trying to open the file again.
  if (!enabled() || failed()) return;
  try {
    std::string reason;
    // -1 means not opened yet; a successful open is kept for the following lines.
    if (handle_ == -1) {
      handle_ = OpenForAppending(path_, &reason);
      if (handle_ == -1) {
        failure_ = FailureText(path_, reason);
        return;
      }
    }
    if (!AppendAll(handle_, FormatLine(Now(), program_, step, outcome, message), &reason)) {
      failure_ = FailureText(path_, reason);
      // Closing sets the handle back to -1, but failed() is already true, so the next Write does
      // not reopen the file.
      Close();
    }
  } catch (...) {
    // Out of memory while formatting: the log is the last thing that may
    // stop the program.
    if (failure_.empty()) failure_ = "Cannot write the log file.";
  }
}

std::string Log::TakeFailure() {
  if (!failed() || reported_) return std::string();
  // The text stays in failure_, because failed() depends on it and must go on stopping Write.
  reported_ = true;
  return failure_;
}

}  // namespace logging
