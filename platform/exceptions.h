// The program's exception classes. Every failure is one of these, carrying the
// message that the user eventually reads; ClassName() names the class in the
// last-resort start-up report.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  virtual const char* ClassName() const { return "Exception"; }
  // Code address of the place that raised the exception.
  const void* Address() const { return address_; }

 private:
  std::string message_;
  const void* address_;
};

#define KQ_DECLARE_EXCEPTION(Name, Base)                            \
  class Name : public Base {                                        \
   public:                                                          \
    using Base::Base;                                               \
    const char* ClassName() const override { return #Name; }        \
  }

KQ_DECLARE_EXCEPTION(EStreamError, Exception);
KQ_DECLARE_EXCEPTION(EReadError, EStreamError);     // also the form reader's error
KQ_DECLARE_EXCEPTION(EWriteError, EStreamError);
KQ_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KQ_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KQ_DECLARE_EXCEPTION(EDamagedData, Exception);      // "Compressed data is damaged"
KQ_DECLARE_EXCEPTION(ERegistryException, Exception);
KQ_DECLARE_EXCEPTION(EOleError, Exception);
KQ_DECLARE_EXCEPTION(EOleSysError, EOleError);
KQ_DECLARE_EXCEPTION(EInOutError, Exception);       // files and folders
KQ_DECLARE_EXCEPTION(EZipMaster, Exception);        // the zip component
KQ_DECLARE_EXCEPTION(EAbort, Exception);            // the user stopped the work; nothing to report
KQ_DECLARE_EXCEPTION(EZipCancelled, EZipMaster);    // the zip component stopped at its caller's request
// Outcomes a deployment tool must tell apart from a plain failure (each has
// an exit code of its own).
KQ_DECLARE_EXCEPTION(EFilesInUse, EInOutError);     // files to replace are in use and no one can be asked
KQ_DECLARE_EXCEPTION(EDiskFull, EInOutError);       // not enough free space
KQ_DECLARE_EXCEPTION(EUndoIncomplete, EInOutError); // failed, and not every change could be undone

// printf-style formatting for message texts.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
