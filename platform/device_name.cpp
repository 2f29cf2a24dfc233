// Which names Windows takes for a device (files.h, IsDeviceName), and names
// compared in any case. Apart from files.cpp, so that the zip libraries,
// which check entry names with them, link them without the file services.
#include <algorithm>

#include "platform/files.h"

namespace files {

namespace {

char AsciiUpper(unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool IsDeviceName(std::string_view name) {
  size_t stem = std::min(name.find('.'), name.size());
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  const char* s = name.data();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (EqualsNoCase({s, stem}, device)) return true;
  if (stem < 4 || !(EqualsNoCase({s, 3}, "COM") || EqualsNoCase({s, 3}, "LPT"))) return false;
  const size_t digits = stem - 3;
  return (digits == 1 && s[3] >= '0' && s[3] <= '9') ||
         (digits == 2 && static_cast<unsigned char>(s[3]) == 0xC2 &&
          (static_cast<unsigned char>(s[4]) == 0xB9 || static_cast<unsigned char>(s[4]) == 0xB2 ||
           static_cast<unsigned char>(s[4]) == 0xB3));
}

}  // namespace files
