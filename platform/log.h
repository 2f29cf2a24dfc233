// A step log that programs append to while they work (the uninstaller's
// /LOG=<file>, the setup program's). Writing it never stops a program: a log
// that cannot be opened or written is remembered, and the program reports
// that once in its own way.
//
// File format: UTF-8 text without a byte order mark, one line per Write,
// appended to whatever the file already holds:
//   <YYYY-MM-DD HH:MM:SS><TAB><program><TAB><step><TAB><outcome><TAB><message>CR LF
// The time is the local time of the Write. A tab, CR or LF inside a field
// becomes a space, so every line has exactly five fields. Each line goes to
// the file in one append (Windows: a handle opened with FILE_APPEND_DATA only,
// shared for reading and writing; POSIX: O_APPEND), so several processes can
// append to one log at the same time without mixing their lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logging {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

LocalTime Now();

// One line of the log, CR LF included.
std::string FormatLine(const LocalTime& time, std::string_view program, std::string_view step, std::string_view outcome,
                       std::string_view message);

class Log {
 public:
  // A log that writes nowhere (no /LOG given).
  Log() = default;
  // Appends to path (UTF-8), creating the file when it is missing. The file
  // is opened at the first Write and stays open until the object goes.
  Log(std::string path, std::string program);
  ~Log();
  Log(Log&& other) noexcept;
  Log& operator=(Log&& other) noexcept;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool enabled() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Appends one line stamped with the current local time. Never throws.
  // After a failure to open or write, nothing more is written.
  void Write(std::string_view step, std::string_view outcome, std::string_view message);

  // An open or a write failed.
  bool failed() const { return !failure_.empty(); }
  // The failure as the user reads it ("Cannot write the log file "<path>".
  // <reason>"), the first time it is asked for; "" before a failure and
  // after the first call, so a program reports it once.
  std::string TakeFailure();

 private:
  void Close();

  std::string path_;
  std::string program_;
  intptr_t handle_ = -1;  // a HANDLE on Windows, a file descriptor elsewhere
  std::string failure_;
  bool reported_ = false;
};

}  // namespace logging
