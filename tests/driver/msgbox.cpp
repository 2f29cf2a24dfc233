// Message boxes: finding them, reading caption, text, buttons and icon.
// The icon is only a handle inside the box's process, which another process
// cannot draw or read under Wine, so it is recognised by its pixels on screen.
#include <cstdint>
#include <cstdlib>

#include "tests/driver/guidriver.h"
#include "tests/driver/internal.h"

namespace guidriver {

using namespace detail;

const char* IconName(Icon icon) {
  switch (icon) {
    case Icon::None: return "none";
    case Icon::Error: return "error";
    case Icon::Question: return "question";
    case Icon::Warning: return "warning";
    case Icon::Information: return "information";
    case Icon::Unknown: break;
  }
  return "unknown";
}

namespace {

constexpr int kMessageId = 0xFFFF;  // the message static of a message box

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, top row first
};

// Lets `paint` draw into a 32-bit DIB of the size (given the DIB's DC and the
// screen's) and returns the pixels.
template <typename Paint>
Pixels Draw(int width, int height, Paint paint) {
  Pixels p;
  p.width = width;
  p.height = height;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp && bits) {
    HGDIOBJ old = SelectObject(mem, bmp);
    paint(mem, screen);
    GdiFlush();
    auto* px = static_cast<const uint32_t*>(bits);
    p.rgb.assign(px, px + width * height);
    for (auto& v : p.rgb) v &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(bmp);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return p;
}

Pixels CaptureScreen(const Rect& r) {
  return Draw(r.width, r.height,
              [&](HDC mem, HDC screen) { BitBlt(mem, 0, 0, r.width, r.height, screen, r.x, r.y, SRCCOPY); });
}

Pixels RenderIcon(HICON icon, int width, int height, COLORREF background) {
  return Draw(width, height, [&](HDC mem, HDC) {
    HBRUSH brush = CreateSolidBrush(background);
    RECT all = {0, 0, width, height};
    FillRect(mem, &all, brush);
    DeleteObject(brush);
    DrawIconEx(mem, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  });
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 12)
      return false;
  }
  return true;
}

// Share of the icon's opaque pixels (those that come out the same on black
// and on white) that the screen shows in the icon's colour.
double Score(const Pixels& screen, HICON icon) {
  Pixels black = RenderIcon(icon, screen.width, screen.height, RGB(0, 0, 0));
  Pixels white = RenderIcon(icon, screen.width, screen.height, RGB(255, 255, 255));
  if (black.rgb.size() != screen.rgb.size() || white.rgb.size() != screen.rgb.size()) return 0;
  size_t opaque = 0, same = 0;
  for (size_t i = 0; i < screen.rgb.size(); ++i) {
    if (black.rgb[i] != white.rgb[i]) continue;
    ++opaque;
    if (Near(black.rgb[i], screen.rgb[i])) ++same;
  }
  return opaque < 16 ? 0 : static_cast<double>(same) / opaque;
}

bool IsIconStatic(HWND w) {
  return EqualNoCase(ClassName(w), "Static") &&
         (GetWindowLongA(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

Icon RecogniseIcon(HWND box) {
  HWND icon_static = nullptr;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (IsIconStatic(c) && IsWindowVisible(c)) {
      icon_static = c;
      break;
    }
  }
  if (!icon_static) return Icon::None;
  if (Send(icon_static, STM_GETICON, 0, kSendMs) == DWORD_PTR(0)) return Icon::None;

  struct Candidate {
    LPCSTR id;
    Icon icon;
  };
  const Candidate candidates[] = {{IDI_HAND, Icon::Error},
                                  {IDI_QUESTION, Icon::Question},
                                  {IDI_EXCLAMATION, Icon::Warning},
                                  {IDI_ASTERISK, Icon::Information}};
  Icon best = Icon::Unknown;
  // The box may not have painted yet: look again for up to a second.
  PollUntil(
      [&] {
        RECT r = {};
        GetWindowRect(icon_static, &r);
        Pixels shown = CaptureScreen(ToRect(r));
        double best_score = 0.9;
        for (const auto& c : candidates) {
          double s = Score(shown, LoadIconA(nullptr, c.id));
          if (s > best_score) best_score = s, best = c.icon;
        }
        return best != Icon::Unknown;
      },
      Millis(1000));
  return best;
}

// Other dialogs (a folder chooser, say) may hold a static with id 0xFFFF
// too, but not only statics and buttons.
bool IsMsgBox(HWND w) {
  if (!EqualNoCase(ClassName(w), "#32770") || !GetDlgItem(w, kMessageId)) return false;
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    std::string cls = ClassName(c);
    if (!EqualNoCase(cls, "Static") && !EqualNoCase(cls, "Button")) return false;
  }
  return true;
}

}  // namespace

MsgBox ReadMsgBox(HWND box) {
  MsgBox m;
  m.hwnd = box;
  m.caption = StoredText(box);
  if (HWND text = GetDlgItem(box, kMessageId)) {
    m.text = Text(text);
  } else {
    // Not a standard box: take the largest static text.
    int largest = -1;
    for (const Control& c : Controls(box)) {
      if (!EqualNoCase(c.cls, "Static") || IsIconStatic(c.hwnd)) continue;
      int area = c.rect.width * c.rect.height;
      if (area > largest) largest = area, m.text = c.text;
    }
  }
  for (const Control& c : Controls(box)) {
    if (EqualNoCase(c.cls, "Button") && c.visible) m.buttons.push_back(c.text);
  }
  m.icon = RecogniseIcon(box);
  return m;
}

std::optional<MsgBox> FindMsgBox(DWORD pid) {
  for (HWND w : TopWindows({"", "#32770", pid, true})) {
    if (IsMsgBox(w)) return ReadMsgBox(w);
  }
  return std::nullopt;
}

MsgBox WaitMsgBox(DWORD pid, Millis timeout) {
  HWND found = nullptr;
  bool ok = PollUntil(
      [&] {
        for (HWND w : TopWindows({"", "#32770", pid, true})) {
          if (IsMsgBox(w)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeout);
  if (!ok) {
    throw DriverError("no message box" + (pid ? " of process " + std::to_string(pid) : std::string()) +
                      " within " + std::to_string(timeout.count()) + " ms");
  }
  return ReadMsgBox(found);
}

}  // namespace guidriver
