// Which names Windows takes for a device (files.h, IsDeviceName). Apart from
// files.cpp, so that the zip libraries, which check entry names with it,
// link it without the file services.
#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace files {

namespace {

// The n bytes at a against the text b, in any case, where they lie.
bool EqualsNoCase(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'a' && x <= 'z' ? x - 'a' + 'A' : x) != (y >= 'a' && y <= 'z' ? y - 'a' + 'A' : y)) return false;
  }
  return true;
}

}  // namespace

bool IsDeviceName(std::string_view name) {
  size_t stem = std::min(name.find('.'), name.size());
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  const char* s = name.data();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (EqualsNoCase(s, stem, device)) return true;
  if (stem < 4 || !(EqualsNoCase(s, 3, "COM") || EqualsNoCase(s, 3, "LPT"))) return false;
  const size_t digits = stem - 3;
  return (digits == 1 && s[3] >= '0' && s[3] <= '9') ||
         (digits == 2 && static_cast<unsigned char>(s[3]) == 0xC2 &&
          (static_cast<unsigned char>(s[4]) == 0xB9 || static_cast<unsigned char>(s[4]) == 0xB2 ||
           static_cast<unsigned char>(s[4]) == 0xB3));
}

}  // namespace files
