// Reading controls of another process where the message carries a pointer
// the system does not carry across (tree view items): the buffer is
// allocated in the target process and read back from there, which works
// under Wine as on Windows. Also the colour that covers most of an area of the screen.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "tests/driver/guidriver.h"

namespace setup_test {

constexpr UINT kSendMs = 2000;

// A message sent with a timeout, so that a busy target cannot hang the test.
inline LRESULT SendTimed(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wp, lp, SMTO_ABORTIFHUNG, kSendMs, &result))
    throw guidriver::DriverError("message " + std::to_string(message) + " was not answered");
  return static_cast<LRESULT>(result);
}

// Memory of `size` bytes in the process that owns `window`, freed with the object.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) : size_(size) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                           guidriver::ProcessOf(window));
    if (!process_) throw guidriver::DriverError("cannot open the window's process");
    address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!address_) {
      CloseHandle(process_);
      throw guidriver::DriverError("cannot allocate memory in the window's process");
    }
  }
  ~RemoteBuffer() {
    VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  char* Address() const { return static_cast<char*>(address_); }
  LPARAM Param(size_t offset = 0) const { return reinterpret_cast<LPARAM>(Address() + offset); }
  void Write(const void* data, size_t size, size_t offset = 0) {
    if (offset + size > size_ || !WriteProcessMemory(process_, Address() + offset, data, size, nullptr))
      throw guidriver::DriverError("cannot write the window's process memory");
  }
  void Read(void* data, size_t size, size_t offset = 0) const {
    if (offset + size > size_ || !ReadProcessMemory(process_, Address() + offset, data, size, nullptr))
      throw guidriver::DriverError("cannot read the window's process memory");
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

// ---------------------------------------------------------------- tree view

inline HTREEITEM TreeNext(HWND tree, HTREEITEM item, UINT which) {
  return reinterpret_cast<HTREEITEM>(SendTimed(tree, TVM_GETNEXTITEM, which, reinterpret_cast<LPARAM>(item)));
}

// The selected item, or nullptr.
inline HTREEITEM TreeSelection(HWND tree) { return TreeNext(tree, nullptr, TVGN_CARET); }

inline std::string TreeItemText(HWND tree, HTREEITEM item) {
  constexpr size_t kTextChars = 512;
  RemoteBuffer remote(tree, sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
  TVITEMW tv = {};
  tv.mask = TVIF_TEXT | TVIF_HANDLE;
  tv.hItem = item;
  tv.pszText = reinterpret_cast<wchar_t*>(remote.Address() + sizeof(TVITEMW));
  tv.cchTextMax = kTextChars;
  remote.Write(&tv, sizeof(tv));
  if (!SendTimed(tree, TVM_GETITEMW, 0, remote.Param())) throw guidriver::DriverError("TVM_GETITEMW failed");
  std::vector<wchar_t> text(kTextChars);
  remote.Read(text.data(), kTextChars * sizeof(wchar_t), sizeof(TVITEMW));
  text.back() = L'\0';
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, &utf8[0], n, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

// The texts from the tree's root down to `item`, e.g. {"Desktop", "My
// Computer", "C:", "folder"}; empty for no item.
inline std::vector<std::string> TreeItemPath(HWND tree, HTREEITEM item) {
  std::vector<std::string> path;
  for (; item; item = TreeNext(tree, item, TVGN_PARENT)) path.insert(path.begin(), TreeItemText(tree, item));
  return path;
}

// ---------------------------------------------------------------- edit

// The system carries the rectangle of EM_GETRECT across processes itself,
// as it does for the other messages of the standard controls.
inline RECT EditFormatRect(HWND edit) {
  RECT r = {};
  SendTimed(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  return r;
}

// Lines as the edit shows them (wrapped lines count once per row).
inline int EditRows(HWND edit) { return static_cast<int>(SendTimed(edit, EM_GETLINECOUNT, 0, 0)); }

// Where the rows of an edit's text lie across, in its client coordinates:
// the leftmost start of a row and the rightmost left edge of a row's last
// character other than a space (a row broken at a space keeps the space,
// which the edit lets hang past its edge). `text` is the edit's text.
struct RowSpan {
  int first_left = 0;
  int last_left = 0;
};

inline RowSpan EditRowSpan(HWND edit, const std::string& text) {
  int rows = EditRows(edit);
  RowSpan span{INT_MAX, INT_MIN};
  for (int row = 0; row < rows; ++row) {
    LRESULT first = SendTimed(edit, EM_LINEINDEX, row, 0);
    LRESULT length = SendTimed(edit, EM_LINELENGTH, first, 0);
    while (length > 0 && size_t(first + length) <= text.size() && text[first + length - 1] == ' ') --length;
    if (length == 0) continue;
    short x_first = LOWORD(SendTimed(edit, EM_POSFROMCHAR, first, 0));
    short x_last = LOWORD(SendTimed(edit, EM_POSFROMCHAR, first + length - 1, 0));
    span.first_left = std::min<int>(span.first_left, x_first);
    span.last_left = std::max<int>(span.last_left, x_last);
  }
  return span;
}

// ---------------------------------------------------------------- screen

// The colour that covers most pixels of `area` (screen coordinates) on screen.
inline COLORREF DominantColour(const guidriver::Rect& area) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = area.width;
  info.bmiHeader.biHeight = -area.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, area.width, area.height, screen, area.x, area.y, SRCCOPY);
  GdiFlush();
  std::map<DWORD, int> counts;
  const DWORD* pixels = static_cast<const DWORD*>(bits);
  for (int i = 0; i < area.width * area.height; ++i) ++counts[pixels[i] & 0xFFFFFF];
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DWORD best = 0;
  int most = -1;
  for (const auto& [pixel, n] : counts)
    if (n > most) best = pixel, most = n;
  return RGB((best >> 16) & 0xFF, (best >> 8) & 0xFF, best & 0xFF);  // DIB pixels are BGR
}

}  // namespace setup_test
