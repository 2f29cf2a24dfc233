// The GUI driver against a sample program of known layout (sample_app.cpp),
// run as a separate process: what the driver reads must be what the sample
// built, and what it does must reach the sample as a user's action would.
#include "tests/driver/guidriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace guidriver;

// Both the window's title and the caption of its message boxes, so one constant serves the window
// search and the box checks.
constexpr char kCaption[] = "Driver Sample";
// Handed to the sample as its first argument and expected back from WaitExit. Being nonzero, it
// can't be confused with an ordinary successful exit.
constexpr DWORD kExitCode = 7;

// Builds a path beside the running test executable, whatever the current directory is. Keeping
// everything up to and including the last backslash turns "C:\out\test.exe" into "C:\out\" before
// the name is added.
std::string HereFile(const std::string& name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  return s.substr(0, s.find_last_of('\\') + 1) + name;
}

// GetTempPathA ends its result with a backslash, so the name can be appended directly.
std::string TempFile(const std::string& name) {
  char dir[MAX_PATH + 1] = {};
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name;
}

// Polls f every 25 ms until it holds or the timeout has passed. The condition is tried before the
// clock is looked at, so f runs at least once even with a zero timeout. Posted actions need this,
// because the driver returns before the sample has handled them.
template <typename F>
bool Eventually(F f, Millis timeout = Millis(5000)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(25);
  }
  return true;
}

// Each test gets its own sample process, so checks, texts and focus changed by one test don't
// reach the next. Destroying app_ ends the process if it still runs.
class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace(Process::Start(HereFile("driver_sample.exe"), {std::to_string(kExitCode)}));
    window_ = WaitTopWindow({kCaption, "KqDriverSample", app_->Id()});
    // The window can be found before its focus is set. The tab order and key tests start from
    // &Ask, so they would be unreliable without this wait.
    ASSERT_TRUE(Eventually([&] { return Focus(window_) == Ctl("&Ask"); })) << "the sample never focused &Ask";
  }

  HWND Ctl(const std::string& caption) { return FindControl(window_, caption); }
  HWND Edit() { return FindControlByClass(window_, "Edit"); }

  // Optional because the process starts in SetUp, and because a test can reset it to run the
  // Process destructor early.
  std::optional<Process> app_;
  HWND window_ = nullptr;
};

TEST_F(Sample, ReadsWindowAndEveryControl) {
  EXPECT_EQ(Text(window_), kCaption);
  EXPECT_EQ(ClientSize(window_), (Size{360, 200}));
  EXPECT_EQ(ProcessOf(window_), app_->Id());

  // One row per control, in the order Controls() returns them. `rect` is relative to the direct
  // parent and `in_window` to the top window; they differ only for the Edit, which sits inside
  // Folder: (10, 24) in a box at (10, 40) gives (20, 64). A `check` of -1 marks a control that has
  // no check state.
  struct Expected {
    const char* cls;
    const char* text;
    int depth;
    Rect rect, in_window;
    bool tabstop;
    int check;
  };
  const Expected expected[] = {
      {"Static", "&Name:", 1, {10, 14, 60, 16}, {10, 14, 60, 16}, false, -1},
      {"Button", "Folder", 1, {10, 40, 340, 60}, {10, 40, 340, 60}, false, -1},
      {"Edit", "C:\\Sample", 2, {10, 24, 250, 21}, {20, 64, 250, 21}, true, -1},
      {"Button", "&Remember", 1, {20, 110, 150, 17}, {20, 110, 150, 17}, true, BST_CHECKED},
      {"Button", "&Busy", 1, {20, 132, 150, 17}, {20, 132, 150, 17}, true, BST_UNCHECKED},
      {"Static", "", 1, {190, 110, 160, 16}, {190, 110, 160, 16}, false, -1},
      {"Button", "&Error", 1, {10, 165, 75, 25}, {10, 165, 75, 25}, true, -1},
      {"Button", "&Ask", 1, {190, 165, 75, 25}, {190, 165, 75, 25}, true, -1},
      {"Button", "&Quit", 1, {275, 165, 75, 25}, {275, 165, 75, 25}, true, -1},
  };
  // The client area's top left corner on the screen. The window's position isn't fixed, so the
  // expected screen rectangles are computed from it.
  POINT origin = {0, 0};
  ClientToScreen(window_, &origin);
  std::vector<Control> controls = Controls(window_);
  // Fatal on a mismatch, since the loop indexes `expected` by the position in `controls`.
  ASSERT_EQ(controls.size(), std::size(expected));
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& c = controls[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(std::string("control ") + std::to_string(i) + " " + e.text);
    EXPECT_EQ(c.cls, e.cls);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.depth, e.depth);
    EXPECT_EQ(c.rect, e.rect);
    EXPECT_EQ(c.in_window, e.in_window);
    EXPECT_EQ(c.screen, (Rect{origin.x + e.in_window.x, origin.y + e.in_window.y, e.rect.width, e.rect.height}));
    EXPECT_EQ(c.tabstop, e.tabstop);
    EXPECT_EQ(c.check, e.check);
    EXPECT_TRUE(c.visible);
    EXPECT_TRUE(c.enabled);
    // The only control at depth 2 is the Edit, whose parent is the Folder box at index 1.
    EXPECT_EQ(c.parent, e.depth == 1 ? window_ : controls[1].hwnd);
  }
  EXPECT_EQ(controls[3].id, 103);
}

TEST_F(Sample, FindsControlsByCaptionClassAndId) {
  HWND remember = Ctl("&Remember");
  ASSERT_NE(remember, nullptr);
  EXPECT_EQ(Ctl("Remember"), remember) << "mnemonics are ignored";
  EXPECT_EQ(FindControlById(window_, 103), remember);
  // The class compares without regard to case and the index counts from 0 over matching controls
  // only: Folder is button 0, &Remember is button 1.
  EXPECT_EQ(FindControlByClass(window_, "button", 1), remember);
  EXPECT_EQ(Ctl("C:\\Sample"), Edit()) << "controls inside a group box are found";
  EXPECT_EQ(Ctl("Remember me"), nullptr);
  EXPECT_EQ(FindControlById(window_, 4242), nullptr);
  EXPECT_EQ(FindControlByClass(window_, "Edit", 1), nullptr);
  EXPECT_THROW(WaitControl(window_, "Later", Millis(100)), DriverError);
  // Caption and empty class would match; the process id does not, which shows that all given
  // criteria must hold together.
  EXPECT_THROW(WaitTopWindow({kCaption, "", app_->Id() + 4}, Millis(100)), DriverError);
}

TEST_F(Sample, FocusAndTabOrder) {
  // TabOrder starts at the focused control, so the list begins with &Ask and wraps from &Quit to
  // the Edit.
  const std::vector<HWND> by_keys = {Ctl("&Ask"), Ctl("&Quit"), Edit(), Ctl("&Remember"), Ctl("&Busy"),
                                     Ctl("&Error")};
  EXPECT_EQ(TabOrder(window_), by_keys);
  EXPECT_EQ(Focus(window_), Ctl("&Ask")) << "focus ends where it started";
  EXPECT_EQ(ActiveWindow(window_), window_);

  // The same cycle as above, but DialogTabOrder starts from the dialog's first tab stop instead of
  // the focus.
  const std::vector<HWND> from_first = {Edit(), Ctl("&Remember"), Ctl("&Busy"), Ctl("&Error"), Ctl("&Ask"),
                                        Ctl("&Quit")};
  EXPECT_EQ(DialogTabOrder(window_), from_first);

  PressKey(window_, VK_TAB);
  EXPECT_TRUE(Eventually([&] { return Focus(window_) == Ctl("&Quit"); }));
}

TEST_F(Sample, ClicksCheckBoxesAndSetsText) {
  HWND remember = Ctl("&Remember");
  // The box starts checked, so the first click clears it and the second sets it again. Waiting in
  // between makes sure that each click is seen to take effect.
  Click(remember);
  EXPECT_TRUE(Eventually([&] { return Describe(remember, window_).check == BST_UNCHECKED; }));
  Click(remember);
  EXPECT_TRUE(Eventually([&] { return Describe(remember, window_).check == BST_CHECKED; }));

  SetText(Edit(), "D:\\Other Place");
  EXPECT_EQ(Text(Edit()), "D:\\Other Place");
}

TEST_F(Sample, ReadsAndAnswersMessageBoxes) {
  // No box may be open yet, otherwise a later WaitMsgBox could pick up the wrong one.
  EXPECT_FALSE(FindMsgBox(app_->Id()));
  SetText(Edit(), "D:\\Data");
  struct Case {
    const char* press;
    const char* answer;
  };
  // One caption is given with its mnemonic and one without, so both ways of naming a button are
  // covered. The two answers differ, so text left from the first round can't satisfy the second.
  for (const Case& c : {Case{"&Yes", "answer: yes"}, Case{"No", "answer: no"}}) {
    SCOPED_TRACE(c.press);
    ClickButton(window_, "&Ask");
    MsgBox box = WaitMsgBox(app_->Id());
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, "Continue with\nD:\\Data?");
    EXPECT_EQ(box.icon, Icon::Question) << IconName(box.icon);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"&Yes", "&No"}));
    ClickButton(box.hwnd, c.press);
    // The old box has to be gone before the next round, or WaitMsgBox might return it again.
    EXPECT_TRUE(WaitWindowGone(box.hwnd));
    HWND answer = FindControlById(window_, 108);
    EXPECT_TRUE(Eventually([&] { return Text(answer) == c.answer; })) << Text(answer);
  }

  ClickButton(window_, "Error");
  MsgBox box = WaitMsgBox(app_->Id());
  EXPECT_EQ(box.text, "Something went wrong.");
  EXPECT_EQ(box.icon, Icon::Error) << IconName(box.icon);
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0], "OK");
  ClickButton(box.hwnd, "OK");
  EXPECT_TRUE(WaitWindowGone(box.hwnd));
  EXPECT_THROW(WaitMsgBox(app_->Id(), Millis(200)), DriverError);
}

TEST_F(Sample, ExitCodeThroughButtonAndCloseBox) {
  // An empty result means that the wait ran out; it is distinct from any exit code, including 0.
  EXPECT_EQ(app_->WaitExit(Millis(200)), std::nullopt) << "still running";
  ClickButton(window_, "&Quit");
  EXPECT_EQ(app_->WaitExit(), kExitCode);
  EXPECT_FALSE(app_->Running());

  Process again = Process::Start(HereFile("driver_sample.exe"), {"3"});
  Close(WaitTopWindow({kCaption, "", again.Id()}));
  EXPECT_EQ(again.WaitExit(), 3u);
}

TEST_F(Sample, TerminatesWhatItStarted) {
  // Read first, because app_ holds nothing after the reset.
  DWORD pid = app_->Id();
  app_.reset();
  EXPECT_TRUE(WaitWindowGone(window_));
  EXPECT_EQ(FindTopWindow({kCaption, "", pid}), nullptr);
}

TEST_F(Sample, CursorShapeShown) {
  EXPECT_EQ(CurrentCursor(window_), CursorShape::Arrow);
  // Checking &Busy switches the sample to the wait cursor and clearing it brings the arrow back.
  // The last shape read is kept in `shape` so that a failure can name it.
  Click(Ctl("&Busy"));
  CursorShape shape = CursorShape::Other;
  EXPECT_TRUE(Eventually([&] { return (shape = CurrentCursor(window_)) == CursorShape::Wait; }))
      << CursorName(shape);
  Click(Ctl("&Busy"));
  EXPECT_TRUE(Eventually([&] { return (shape = CurrentCursor(window_)) == CursorShape::Arrow; }))
      << CursorName(shape);
}

// A program that blocks its message loop while starting up (as the setup
// program does while it unpacks) must neither hang the driver nor hide its
// splash: the driver reads it while it is still up, and the cursor with it.
TEST(BusySample, SplashIsReadWhileTheProgramBlocks) {
  Process app = Process::Start(HereFile("driver_sample.exe"), {"0", "6000"});
  HWND splash = WaitTopWindow({"Sample Splash", "Static", app.Id()});
  // A blocked thread can't answer WM_GETTEXT, so Text falls back to the caption the system has
  // stored.
  EXPECT_EQ(Text(splash), "Sample Splash");
  EXPECT_TRUE(Controls(splash).empty());
  EXPECT_EQ(CurrentCursor(splash), CursorShape::Wait);
  EXPECT_TRUE(IsWindowVisible(splash)) << "the driver waited for the splash to go";
  EXPECT_EQ(FindTopWindow({kCaption, "", app.Id()}), nullptr);

  // The main window appears only once the blocking is over, hence the longer timeout.
  HWND window = WaitTopWindow({kCaption, "", app.Id()}, Millis(20000));
  EXPECT_TRUE(WaitWindowGone(splash));
  EXPECT_EQ(CurrentCursor(window), CursorShape::Arrow);
  Close(window);
  EXPECT_EQ(app.WaitExit(), 0u);
}

TEST_F(Sample, ScreenshotOfTheWindow) {
  const std::string path = TempFile("driver_test_window.png");
  // Removes a file left by an earlier run, which could otherwise pass for the new screenshot.
  DeleteFileA(path.c_str());
  Rect area = ScreenRect(window_);
  Screenshot(path, area);

  std::ifstream in(path, std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 24 bytes reach just past the fields read below: signature at 0 to 7, chunk length at 8, chunk
  // type at 12, width at 16, height at 20.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // PNG stores its integers with the high byte first. The casts to unsigned char keep bytes of
  // 0x80 and above from being sign-extended into the rest of the value.
  auto be32 = [&](size_t at) {
    return static_cast<int>(static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
                            static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), area.width);
  EXPECT_EQ(be32(20), area.height);
  DeleteFileA(path.c_str());
}

}  // namespace
