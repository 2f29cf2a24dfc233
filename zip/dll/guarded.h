// What both libraries' requests share: a request runs inside Guarded, which
// turns every failure into a KQZIP_* code and a message for the caller's buffer.
#pragma once

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "zip/format/zip_error.h"
#include "zip/kqzipdll.h"

namespace zipexec {

// Copies text, cut to fit before a UTF-8 character rather than inside one.
inline void SetMessage(char* buffer, unsigned long size, const std::string& text) {
  if (!buffer || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Runs work, mapping its failures; other_code is the code of a platform
// exception that is not a zip fault (a stream error, say).
template <typename Work>
int Guarded(char* message, unsigned long message_size, int other_code, Work work) noexcept {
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

}  // namespace zipexec
