/*
 * Each conversion calls the Win32 function twice: given no buffer, it returns the length needed,
 * then it fills a string of that size. Lengths are passed explicitly, so embedded zeros are kept,
 * and a failed sizing call gives an empty string.
 */
#include "platform/win/text.h"

#include <windows.h>

#include <cwchar>

namespace text {

std::wstring ToWide(const std::string& utf8) {
  // The API treats a length of zero as an error.
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

std::string ToUtf8(const wchar_t* utf16, size_t length) {
  if (length == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16, int(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16, int(length), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string ToUtf8(const std::wstring& utf16) { return ToUtf8(utf16.data(), utf16.size()); }

std::string ToUtf8(const wchar_t* utf16) { return utf16 ? ToUtf8(utf16, std::wcslen(utf16)) : std::string(); }

}  // namespace text
