// Text at the Windows boundary. Inside the programs text is UTF-8 in
// std::string; it becomes UTF-16 only where a Win32 call takes it, through
// this one pair of conversions. Bytes that are not UTF-8, and UTF-16 that is
// not well formed (a lone surrogate), become U+FFFD.
#pragma once

#include <string>

namespace text {

std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const wchar_t* utf16, size_t length);
std::string ToUtf8(const std::wstring& utf16);
// A zero-terminated UTF-16 text, as Win32 fills a buffer.
std::string ToUtf8(const wchar_t* utf16);

}  // namespace text
