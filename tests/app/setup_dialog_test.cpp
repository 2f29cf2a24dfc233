// The setup dialog as a user meets it: layout, texts, keyboard, the proposed
// destination, and the ways of ending it. Drives the real program.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/setup_fixture.h"
#include "tests/registration/machine_state.h"

using namespace guidriver;
using namespace setup_test;

namespace {

const char kCurrentVersion[] = "Software\\Microsoft\\Windows\\CurrentVersion";

struct Expected {
  const char* cls;
  const char* caption;  // nullptr: found by class and index
  int index;
  Rect rect;            // in the dialog's client area
  int check;
};

HWND Find(HWND dialog, const Expected& e) {
  return e.caption ? FindControl(dialog, e.caption) : FindControlByClass(dialog, e.cls, e.index);
}

}  // namespace

TEST(SetupDialog, LayoutTextsAndChecksAreAsDesigned) {
  Running setup = StartSetup();
  EXPECT_EQ(Text(setup.dialog), kDialogCaption);
  EXPECT_EQ(ClientSize(setup.dialog), (Size{569, 292}));  // the progress strip is cut off while idle

  const Expected controls[] = {
      {"TImage", nullptr, 1, {8, 8, 129, 273}, -1},  // banner (designed below the icon)
      {"TImage", nullptr, 0, {16, 16, 32, 32}, -1},  // product icon
      {"Button", "Destination Folder", 0, {136, 72, 425, 65}, -1},
      {"Edit", nullptr, 0, {152, 96, 313, 21}, -1},
      {"TSpeedButton", "Browse ...", 0, {472, 96, 81, 23}, -1},
      {"Button", "Associate *.kiv files with KIV Quindex", 0, {176, 152, 217, 17}, BST_CHECKED},
      {"Button", "Include KIV Quindex in Start Menu", 0, {176, 176, 209, 17}, BST_CHECKED},
      {"Button", "Include KIV Quindex on Desktop", 0, {176, 200, 217, 17}, BST_UNCHECKED},
      {"TBevel", nullptr, 0, {136, 232, 417, 9}, -1},
      {"Button", "View ReadMe ...", 0, {144, 256, 137, 25}, -1},
      {"Button", "Install", 0, {392, 256, 75, 25}, -1},
      {"Button", "Cancel", 0, {480, 256, 75, 25}, -1},
  };
  for (const Expected& e : controls) {
    HWND h = Find(setup.dialog, e);
    ASSERT_NE(h, nullptr) << (e.caption ? e.caption : e.cls);
    Control c = Describe(h, setup.dialog);
    EXPECT_EQ(c.cls, e.cls) << c.text;
    EXPECT_EQ(c.in_window, e.rect) << c.cls << " " << c.text;
    EXPECT_TRUE(c.visible) << c.text;
    if (e.check >= 0) {
      EXPECT_EQ(c.check, e.check) << c.text;
    }
  }

  // The progress bar is there but hidden, docked to the bottom edge.
  Control bar = Describe(FindControlByClass(setup.dialog, "msctls_progress32"), setup.dialog);
  EXPECT_FALSE(bar.visible);
  EXPECT_EQ(bar.in_window, (Rect{0, 292, 569, 12}));
  EXPECT_EQ(SendMessageA(bar.hwnd, PBM_GETPOS, 0, 0), 25);

  // The welcome label shows three lines, each ending in CR LF.
  HWND welcome = FindControl(setup.dialog,
                             "Welcome to KIV Quindex 2.0 Install program.\r\n"
                             "It is recommend to close all other programs you are running.\r\n"
                             "Disk space required: 2 MB\r\n");
  ASSERT_NE(welcome, nullptr);
  Control label = Describe(welcome, setup.dialog);
  EXPECT_EQ(label.in_window.x, 144);
  EXPECT_EQ(label.in_window.y, 8);
  EXPECT_GE(label.in_window.height, 3 * 13) << "grows to fit three lines";

  // Every part, pictures and the flat button included, is a window of its own.
  EXPECT_EQ(Controls(setup.dialog).size(), 14u);

  CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
  Screenshot(Dist() + "\\screenshots\\setup-dialog.png", ScreenRect(setup.dialog));

  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u) << "cancelled";
}

namespace {

// 0x00RRGGBB pixels, rows top first, of what `paint` draws into a 32-bit
// DIB of the size (given the DIB's DC).
template <typename Paint>
std::vector<uint32_t> Drawn(int width, int height, Paint paint) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> px;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(dc, dib);
    paint(dc);
    GdiFlush();
    px.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + width * height);
    for (uint32_t& v : px) v &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(dib);
  }
  DeleteDC(dc);
  return px;
}

}  // namespace

// The banner on screen is the artwork file, pixel for pixel, wherever no
// other part lies over it (the product icon, the group box's last column).
TEST(SetupDialog, TheBannerShowsTheArtworkAsItIs) {
  const std::string file = FromUnix(std::string(std::getenv("KQ_SOURCE")) + "/resources/banner.bmp");
  HBITMAP art = static_cast<HBITMAP>(LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(art, nullptr) << file;
  BITMAP bm = {};
  GetObjectA(art, sizeof(bm), &bm);
  ASSERT_EQ((Size{bm.bmWidth, bm.bmHeight}), (Size{129, 273}));
  std::vector<uint32_t> want = Drawn(bm.bmWidth, bm.bmHeight, [&](HDC dc) {
    HDC art_dc = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(art_dc, art);
    BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, art_dc, 0, 0, SRCCOPY);
    SelectObject(art_dc, old);
    DeleteDC(art_dc);
  });
  DeleteObject(art);
  ASSERT_EQ(want.size(), size_t(129 * 273));

  Running setup = StartSetup();
  HWND banner_window = FindControlByClass(setup.dialog, "TImage", 1);
  Rect banner = ScreenRect(banner_window);
  std::vector<Rect> over;
  for (const Control& c : Controls(setup.dialog))
    if (c.hwnd != banner_window && c.visible) over.push_back(ScreenRect(c.hwnd));
  auto covered = [&](int sx, int sy) {
    for (const Rect& r : over)
      if (sx >= r.x && sx < r.x + r.width && sy >= r.y && sy < r.y + r.height) return true;
    return false;
  };
  ASSERT_EQ((Size{banner.width, banner.height}), (Size{bm.bmWidth, bm.bmHeight}));
  auto differing = [&] {
    std::vector<uint32_t> shown = Drawn(banner.width, banner.height, [&](HDC dc) {
      HDC screen = GetDC(nullptr);
      BitBlt(dc, 0, 0, banner.width, banner.height, screen, banner.x, banner.y, SRCCOPY);
      ReleaseDC(nullptr, screen);
    });
    std::vector<std::string> out;
    for (int y = 0; y < banner.height; ++y) {
      for (int x = 0; x < banner.width; ++x) {
        if (covered(banner.x + x, banner.y + y)) continue;
        size_t i = static_cast<size_t>(y) * banner.width + x;
        if (i >= shown.size() || shown[i] != want[i]) out.push_back(std::to_string(x) + "," + std::to_string(y));
      }
    }
    return out;
  };
  std::vector<std::string> differ = differing();
  for (int tries = 0; !differ.empty() && tries < 50; ++tries) {  // until it is painted
    Sleep(100);
    differ = differing();
  }
  EXPECT_EQ(differ.size(), 0u) << "first: " << (differ.empty() ? "" : differ.front());
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u) << "cancelled";
}

// The welcome text, replaced once the dialog was made, is drawn exactly as a
// static control of the label's font, text and size draws it.
TEST(SetupDialog, TheWelcomeTextLooksAsAStaticControlsText) {
  const char kWelcome[] =
      "Welcome to KIV Quindex 2.0 Install program.\r\n"
      "It is recommend to close all other programs you are running.\r\n"
      "Disk space required: 2 MB\r\n";
  Running setup = StartSetup();
  HWND label = FindControl(setup.dialog, kWelcome);
  ASSERT_NE(label, nullptr);
  Rect shown_at = ScreenRect(label);

  // The reference: a static control of this process, in a window that is
  // never shown, drawn into a bitmap.
  WNDCLASSW holder_class = {};
  holder_class.lpfnWndProc = DefWindowProcW;
  holder_class.hInstance = GetModuleHandleW(nullptr);
  holder_class.lpszClassName = L"KqStaticReference";
  RegisterClassW(&holder_class);
  HWND holder = CreateWindowExW(0, holder_class.lpszClassName, L"", WS_POPUP, 0, 0, shown_at.width, shown_at.height,
                                nullptr, nullptr, holder_class.hInstance, nullptr);
  HWND reference = CreateWindowExW(0, L"Static", Wide(kWelcome).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                   0, 0, shown_at.width, shown_at.height, holder, nullptr, holder_class.hInstance,
                                   nullptr);
  ASSERT_NE(reference, nullptr);
  HFONT font = CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
  SendMessageW(reference, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  std::vector<uint32_t> want = Drawn(shown_at.width, shown_at.height, [&](HDC dc) {
    SendMessageW(reference, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  });
  DestroyWindow(holder);
  DeleteObject(font);
  ASSERT_NE(std::count(want.begin(), want.end(), want.front()), std::ptrdiff_t(want.size())) << "the text was drawn";

  auto shown = [&] {
    return Drawn(shown_at.width, shown_at.height, [&](HDC dc) {
      HDC screen = GetDC(nullptr);
      BitBlt(dc, 0, 0, shown_at.width, shown_at.height, screen, shown_at.x, shown_at.y, SRCCOPY);
      ReleaseDC(nullptr, screen);
    });
  };
  std::vector<uint32_t> got = shown();
  for (int tries = 0; got != want && tries < 50; ++tries) {  // until it is painted
    Sleep(100);
    got = shown();
  }
  EXPECT_TRUE(got == want) << "the welcome label differs from a static control's drawing";
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u) << "cancelled";
}

TEST(SetupDialog, FocusStartsOnReadMeAndTabFollowsTheDesignedOrder) {
  Running setup = StartSetup();
  HWND readme = FindControl(setup.dialog, "View ReadMe ...");
  for (int i = 0; i < 50 && Focus(setup.dialog) != readme; ++i) Sleep(100);
  EXPECT_EQ(Focus(setup.dialog), readme);

  std::vector<std::string> order;
  for (HWND h : TabOrder(setup.dialog)) order.push_back(ClassName(h) == "Edit" ? "e_Dir" : Text(h));
  std::vector<std::string> expected = {"View ReadMe ...",
                                       "e_Dir",
                                       "Install",
                                       "Cancel",
                                       "Associate *.kiv files with KIV Quindex",
                                       "Include KIV Quindex in Start Menu",
                                       "Include KIV Quindex on Desktop"};
  EXPECT_EQ(order, expected);

  Close(setup.dialog);  // the close box
  EXPECT_EQ(setup.process.WaitExit(), 2u) << "cancelled";
}

// The proposal comes from the first of three registry sources that is set.
// (The case where none can be read, for a user denied the keys, is covered in
// the registration tests through the registry seam: Wine grants every access.)
TEST(SetupDialog, ProposesTheFolderFromTheRegistry) {
  auto set = [](const char* key, const char* name, const std::string& value) {
    SetRaw(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value + '\0');
  };
  std::string program_files = ReadText(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir").value_or("");
  ASSERT_FALSE(program_files.empty());
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kOldAppPathKey);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kAppPathKey);

  auto proposal = [] {
    Running setup = StartSetup();
    std::string text = Text(FindControlByClass(setup.dialog, "Edit"));
    ClickButton(setup.dialog, "Cancel");
    setup.process.WaitExit();
    return text;
  };
  EXPECT_EQ(proposal(), program_files + "\\KIV Quindex");

  set(kAppPathKey, "Path", "D:\\Last Install");
  EXPECT_EQ(proposal(), "D:\\Last Install");

  set(kOldAppPathKey, "Path", "E:\\Older");
  EXPECT_EQ(proposal(), "E:\\Older");

  set(kCurrentVersion, "ProgramFilesDir", "");
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kOldAppPathKey);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kAppPathKey);
  EXPECT_EQ(proposal(), "\\KIV Quindex");
  set(kCurrentVersion, "ProgramFilesDir", program_files);
}

// The task bar shows "KIV Quindex Setup", the application's title. By
// Windows' rule a window has an entry there when it is visible, not a tool
// window, and unowned or marked as an application window: the program's
// one such window is its application window, of no size, captioned with
// the title and owning the dialog, which keeps its own caption. Closing
// that entry closes the dialog as its close box does; the entry goes while
// the dialog is hidden for its last report.
TEST(SetupDialog, TheTaskBarShowsTheApplicationsTitle) {
  auto entries = [](DWORD pid) {
    std::vector<HWND> found;
    for (HWND w : TopWindows({"", "", pid})) {
      LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
      if (!(ex & WS_EX_TOOLWINDOW) && (!GetWindow(w, GW_OWNER) || (ex & WS_EX_APPWINDOW))) found.push_back(w);
    }
    return found;
  };
  Running setup = StartSetup();
  // The splash, its own entry while it shows, goes once the dialog is active.
  std::vector<HWND> shown;
  for (int i = 0; i < 100 && (shown = entries(setup.process.Id())).size() != 1; ++i) Sleep(50);
  ASSERT_EQ(shown.size(), 1u);
  HWND application = shown[0];
  EXPECT_EQ(Text(application), "KIV Quindex Setup");
  Rect frame = ScreenRect(application);
  EXPECT_EQ((Size{frame.width, frame.height}), (Size{0, 0})) << "nothing of it on the screen";
  EXPECT_EQ(GetWindow(setup.dialog, GW_OWNER), application);
  EXPECT_EQ(Text(setup.dialog), kDialogCaption);
  EXPECT_EQ(ActiveWindow(setup.dialog), setup.dialog);
  // Its entry pressed (the dialog inactive before), the dialog is active
  // again.
  SetForegroundWindow(GetDesktopWindow());
  for (int i = 0; i < 50 && ActiveWindow(setup.dialog) == setup.dialog; ++i) Sleep(20);
  ASSERT_NE(ActiveWindow(setup.dialog), setup.dialog);
  SetForegroundWindow(application);
  for (int i = 0; i < 50 && ActiveWindow(setup.dialog) != setup.dialog; ++i) Sleep(20);
  EXPECT_EQ(ActiveWindow(setup.dialog), setup.dialog);

  Close(application);
  EXPECT_EQ(setup.process.WaitExit(), 2u) << "closed as by the close box";

  // Installed: the last report's box has the task bar to itself.
  Running installing = StartSetup();
  SetText(FindControlByClass(installing.dialog, "Edit"), "C:\\kq_task_bar_test\\KIV Quindex");
  ClickButton(installing.dialog, "Install");
  MsgBox box = WaitMsgBox(installing.process.Id(), Millis(60000));
  EXPECT_EQ(entries(installing.process.Id()), std::vector<HWND>{box.hwnd});
  ClickButton(box.hwnd, "OK");
  EXPECT_EQ(installing.process.WaitExit(Millis(30000)), 0u);
  ForgetProduct();
  RemoveTree("C:\\kq_task_bar_test");
}
