#include "platform/function_ref.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int Twice(int n) { return 2 * n; }

int CallWith(FunctionRef<int(int)> f, int n) { return f ? f(n) : -1; }

}  // namespace

TEST(FunctionRef, NoneIsFalse) {
  FunctionRef<void()> none;
  EXPECT_FALSE(none);
  EXPECT_EQ(-1, CallWith(nullptr, 3));
}

TEST(FunctionRef, CallsAFunctionAndAnObjectWithTheArguments) {
  EXPECT_EQ(6, CallWith(Twice, 3));
  int offset = 10;
  EXPECT_EQ(13, CallWith([&offset](int n) { return n + offset; }, 3));
}

// It refers to the caller's callable: what a call changes in it is there
// for the caller afterwards, and a callable changed between calls is called
// as it is then.
TEST(FunctionRef, RefersToTheCallableInsteadOfCopyingIt) {
  int calls = 0;
  auto count = [calls]() mutable { return ++calls; };
  FunctionRef<int()> f = count;
  EXPECT_EQ(1, f());
  EXPECT_EQ(2, f());
  EXPECT_EQ(3, count());
}

TEST(FunctionRef, ConvertsArgumentsAsTheSignatureSays) {
  std::string seen;
  auto take = [&seen](const std::string& step, const std::string& detail) { seen = step + ": " + detail; };
  FunctionRef<void(const char*, const std::string&)> report = take;
  report("check", "ok");
  EXPECT_EQ("check: ok", seen);
}
