// The "Browse ..." button: the system's folder dialog opens at the folder in
// the destination field, and only a folder chosen with OK changes the field.
// Drives the real program; the folders it browses are made on the prefix's
// drive C: for the test.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/app/remote_controls.h"
#include "tests/app/setup_fixture.h"

using namespace guidriver;
using namespace setup_test;

namespace {

const char kRoot[] = "C:\\kq_browse_test";
const char kPick[] = "C:\\kq_browse_test\\pick";
const char kMissing[] = "C:\\kq_browse_test\\not here";
// A folder named outside the ANSI code page (UTF-8 here).
const wchar_t kScriptsW[] = L"C:\\kq_browse_test\\\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B \u65E5\u672C";
const char kScripts[] = "C:\\kq_browse_test\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B "
                        "\xE6\x97\xA5\xE6\x9C\xAC";

// The folder dialog as the test sees it while it is open.
struct Chooser {
  HWND dialog = nullptr;
  HWND tree = nullptr;
};

class FolderChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CreateDirectoryA(kRoot, nullptr);
    CreateDirectoryA(kPick, nullptr);
    CreateDirectoryW(kScriptsW, nullptr);
  }
  static void TearDownTestSuite() {
    RemoveDirectoryW(kScriptsW);
    RemoveDirectoryA(kPick);
    RemoveDirectoryA(kRoot);
  }

  void SetUp() override {
    ASSERT_EQ(GetFileAttributesA(kPick) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_EQ(GetFileAttributesA(kMissing), INVALID_FILE_ATTRIBUTES);
    setup_.emplace(StartSetup());
    dialog_ = setup_->dialog;
    dir_ = FindControlByClass(dialog_, "Edit");
    browse_ = FindControl(dialog_, "Browse ...");
    ASSERT_NE(dir_, nullptr);
    ASSERT_NE(browse_, nullptr);
  }

  void TearDown() override {
    if (!setup_ || !setup_->process.Running()) return;
    if (HWND left_open = FindTopWindow({"", "#32770", setup_->process.Id()})) {
      ClickButton(left_open, "Cancel");
      WaitWindowGone(left_open);
    }
    ClickButton(dialog_, "Cancel");
    EXPECT_EQ(setup_->process.WaitExit(), 2u);
  }

  // Puts `text` into the destination field, presses "Browse ..." and waits
  // for the folder dialog with its tree filled.
  Chooser Open(const std::string& text) {
    SetText(dir_, text);
    Click(browse_);
    Chooser c;
    c.dialog = WaitTopWindow({"", "#32770", setup_->process.Id()});
    for (int i = 0; i < 100 && !c.tree; ++i, Sleep(50)) c.tree = FindControlByClass(c.dialog, "SysTreeView32");
    if (!c.tree) throw DriverError("the folder dialog has no tree");
    for (int i = 0; i < 100 && !TreeNext(c.tree, nullptr, TVGN_ROOT); ++i) Sleep(50);
    Sleep(300);  // the selection is made while the dialog starts; let it finish
    return c;
  }

  std::vector<std::string> Selected(const Chooser& c) { return TreeItemPath(c.tree, TreeSelection(c.tree)); }

  // Ends the dialog with the button and waits until the setup dialog is
  // usable again.
  void Finish(const Chooser& c, const char* button) {
    ClickButton(c.dialog, button);
    ASSERT_TRUE(WaitWindowGone(c.dialog)) << button;
    for (int i = 0; i < 100 && !IsWindowEnabled(dialog_); ++i) Sleep(50);
    ASSERT_TRUE(IsWindowEnabled(dialog_));
  }

  // Moves the selection to the parent folder as a user would, with the
  // left arrow key in the tree.
  void SelectParent(const Chooser& c) {
    std::vector<std::string> before = Selected(c);
    ASSERT_GE(before.size(), 2u);
    std::vector<std::string> parent(before.begin(), before.end() - 1);
    SetForegroundWindow(c.dialog);
    PostMessageA(c.tree, WM_KEYDOWN, VK_LEFT, 1);
    PostMessageA(c.tree, WM_KEYUP, VK_LEFT, 1 | (1L << 30) | static_cast<LPARAM>(1UL << 31));
    for (int i = 0; i < 100 && Selected(c) != parent; ++i) Sleep(50);
    ASSERT_EQ(Selected(c), parent);
  }

  std::optional<Running> setup_;
  HWND dialog_ = nullptr;
  HWND dir_ = nullptr;
  HWND browse_ = nullptr;
};

// The last two names of a selected folder's path in the tree, with the
// drive above them: how the tree shows kPick.
void ExpectPick(const std::vector<std::string>& path) {
  ASSERT_GE(path.size(), 3u) << ::testing::PrintToString(path);
  EXPECT_EQ(path[path.size() - 1], "pick");
  EXPECT_EQ(path[path.size() - 2], "kq_browse_test");
  EXPECT_NE(path[path.size() - 3].find("C:"), std::string::npos) << path[path.size() - 3];
}

}  // namespace

TEST_F(FolderChooser, OpensAtTheFieldsFolderWhenItExistsElseAtTheDefault) {
  // The default is where the dialog opens on its own, with nothing to select.
  Chooser c = Open("");
  EXPECT_EQ(GetWindow(c.dialog, GW_OWNER), dialog_);
  EXPECT_FALSE(IsWindowEnabled(dialog_)) << "the dialog is modal to the setup dialog";
  std::vector<std::string> default_selection = Selected(c);
  Finish(c, "Cancel");

  c = Open(kPick);
  ExpectPick(Selected(c));
  EXPECT_NE(Selected(c), default_selection);
  CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
  Screenshot(Dist() + "\\screenshots\\folder-dialog.png", ScreenRect(c.dialog));
  Finish(c, "Cancel");

  struct {
    const char* field;
    const char* why;
  } const defaults[] = {
      {kMissing, "a folder that does not exist"},
      {"C:\\kq_browse_test\\pick\\nor\\this", "below an existing folder"},
      {"no folder at all", "not a path"},
  };
  for (const auto& d : defaults) {
    c = Open(d.field);
    EXPECT_EQ(Selected(c), default_selection) << d.why;
    Finish(c, "Cancel");
  }
}

TEST_F(FolderChooser, ChoosingAFolderPutsItsPathIntoTheField) {
  Chooser c = Open(kPick);
  ExpectPick(Selected(c));
  SelectParent(c);
  Finish(c, "OK");
  EXPECT_EQ(Text(dir_), kRoot);

  // Only file-system folders can be confirmed: OK is disabled on "My
  // Computer" (the drive's parent), enabled again on a folder.
  c = Open(kPick);
  HTREEITEM pick = TreeSelection(c.tree);
  HTREEITEM computer = TreeNext(c.tree, TreeNext(c.tree, TreeNext(c.tree, pick, TVGN_PARENT), TVGN_PARENT), TVGN_PARENT);
  ASSERT_NE(computer, nullptr);
  HWND ok = FindControl(c.dialog, "OK");
  EXPECT_TRUE(IsWindowEnabled(ok));
  SendTimed(c.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(computer));
  EXPECT_FALSE(IsWindowEnabled(ok)) << TreeItemText(c.tree, computer) << " has no file-system path";
  SendTimed(c.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(pick));
  EXPECT_TRUE(IsWindowEnabled(ok));
  Finish(c, "OK");
  EXPECT_EQ(Text(dir_), kPick);
}

TEST_F(FolderChooser, CancellingLeavesTheFieldAsItWas) {
  const std::string fields[] = {kPick, kMissing, ""};
  for (const std::string& field : fields) {
    Chooser c = Open(field);
    if (field == kPick) SelectParent(c);  // a different folder is selected when cancelling
    Finish(c, "Cancel");
    EXPECT_EQ(Text(dir_), field);
  }
}

TEST_F(FolderChooser, AFolderNamedInAnyScriptComesBackUnchanged) {
  Chooser c = Open(kScripts);
  std::vector<std::string> path = Selected(c);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B \xE6\x97\xA5\xE6\x9C\xAC")
      << "opened at the folder";
  Finish(c, "OK");
  EXPECT_EQ(Text(dir_), kScripts);
}
