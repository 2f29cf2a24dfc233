// Helpers shared by the driver's source files; not part of its interface.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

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
    Sleep(25);
  }
}

bool EqualNoCase(const std::string& a, const std::string& b);
// "&Yes" -> "Yes", "A && B" -> "A & B".
std::string StripMnemonics(const std::string& s);
// The caption as stored with the window, read without sending it a message.
std::string StoredText(HWND window);
// Sends a message to a window of another thread; its result, or nullopt when
// no answer came within `ms`. With `text` given, lParam is a buffer holding
// a copy of it (WM_SETTEXT sends it; WM_GETTEXT fills it, wParam giving its
// size) that is copied back afterwards.
// Wine does not honour SendMessageTimeout's timeout towards a thread that has
// stopped pumping messages (a program busy starting up): the call returns only
// once the thread pumps again or the window is gone. So the message is sent
// from a helper thread, which is left behind when the time is up; until that
// message is answered, further messages to the same thread fail at once.
std::optional<DWORD_PTR> Send(HWND window, UINT msg, WPARAM wp, UINT ms, std::string* text = nullptr);
Rect ToRect(const RECT& r);
// A screen rectangle in the client coordinates of `to`.
Rect MapRect(const RECT& screen, HWND to);

}  // namespace guidriver::detail
