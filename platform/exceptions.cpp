/*
 * Keeps with each exception the code address that raised it, and builds message texts in two
 * passes, one measuring and one printing.
 */
#include "platform/exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

// Not inlined, so that the return address is the raising code.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)), address_(__builtin_return_address(0)) {}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so printing needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, format, again);
  va_end(again);
  return out;
}
