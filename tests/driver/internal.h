// Helpers shared by the driver's source files; not part of its interface.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "tests/driver/guidriver.h"

namespace guidriver::detail {

// How long a cross-process message may take before the target counts as busy.
inline constexpr UINT kSendMs = 500;

// Calls `done` every 25 ms until it returns true or `timeout` passes; whether it did.
template <typename F>
bool PollUntil(F&& done, Millis timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(Millis(25));
  }
}

bool EqualNoCase(const std::string& a, const std::string& b);
// "&Yes" -> "Yes", "A && B" -> "A & B".
std::string StripMnemonics(const std::string& s);
// The caption as stored with the window, read without sending it a message.
std::string StoredText(HWND window);
// SendMessageTimeout that gives up after `ms` or when the target hangs.
bool Send(HWND window, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result, UINT ms);
Rect ToRect(const RECT& r);
// A screen rectangle in the client coordinates of `to`.
Rect MapRect(const RECT& screen, HWND to);

}  // namespace guidriver::detail
