// The shipped programs' stand-ins for parts of the C++ runtime
// (platform/win/small_runtime.cpp), linked here as they are there: the
// standard library's errors still arrive as std::exception with their texts,
// the bad_alloc family by its own types, and message formatting through
// msvcrt gives what the programs' formats ask for.
#include <gtest/gtest.h>

#include <bits/functexcept.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace {

std::string WhatIsThrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::bad_alloc&) {
    return "(bad_alloc)";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(SmallRuntime, LibraryErrorsArriveAsStdExceptionWithTheirTexts) {
  const std::string abc = "abc";
  const char* volatile null_text = nullptr;
  const struct {
    const char* what;
    std::function<void()> action;
    std::string expected;
  } cases[] = {
      {"at, one past the end", [&] { (void)abc.at(3); },
       "basic_string::at: __n (which is 3) >= this->size() (which is 3)"},
      {"substr, two past the end", [&] { (void)abc.substr(5); },
       "basic_string::substr: __pos (which is 5) > this->size() (which is 3)"},
      {"construction from null", [&] { std::string s(null_text); }, "basic_string: construction from null is not valid"},
      {"vector::reserve beyond max_size", [] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); },
       "vector::reserve"},
      {"string longer than max_size", [&] { std::string s; s.resize(s.max_size() + 1); }, "basic_string::_M_replace_aux"},
      // What the library raises for a facet a locale lacks, and so on.
      {"bad cast", [] { std::__throw_bad_cast(); }, "bad cast"},
      {"bad typeid", [] { std::__throw_bad_typeid(); }, "bad typeid"},
      {"bad exception", [] { std::__throw_bad_exception(); }, "bad exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WhatIsThrown(c.action), c.expected);
  }
}

TEST(SmallRuntime, AllocationFailuresStayTheBadAllocFamily) {
  std::allocator<long long> alloc;
  // Beyond what the address space can hold, and beyond what size_t can count.
  EXPECT_THROW((void)alloc.allocate(PTRDIFF_MAX / sizeof(long long) + 1), std::bad_alloc);
  EXPECT_THROW((void)alloc.allocate(SIZE_MAX / sizeof(long long) + 1), std::bad_array_new_length);
}

TEST(SmallRuntime, FormatGivesWhatTheProgramsFormatsAskFor) {
  EXPECT_EQ(Format("%s|%d|%u|%lu", "name", -12, 4000000000u, 4294967295ul), "name|-12|4000000000|4294967295");
  EXPECT_EQ(Format("%x|%02X|%.8x|%08X|%d.%02d", 0xbeefu, 7u, 0x80004005u, 0x401000u, 2, 5),
            "beef|07|80004005|00401000|2.05");
  EXPECT_EQ(Format("%s", ""), "");
  // Longer than any buffer a formatter might start with: measured, then written.
  const std::string long_name(5000, 'n');
  EXPECT_EQ(Format("Cannot open file \"%s\".", long_name.c_str()), "Cannot open file \"" + long_name + "\".");
}

}  // namespace
