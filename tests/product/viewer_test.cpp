// "KIV Quindex.exe" itself: opening the file it is started with, editing and
// saving through its window (also files named, and cards written, outside the
// ANSI code page, and files of earlier versions in that code page), and its
// two icons.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dlgs.h>

#include "platform/win/text.h"
#include "product/cards.h"
#include "product/win/viewer_ids.h"
#include "window_driver.h"

namespace {

using namespace driver;

constexpr DWORD kTimeoutMs = 30000;

// EnumChildWindows callback: found carries the address of an HWND that receives the first child of
// class Edit, and returning FALSE ends the walk there. Nothing is written when no child matches,
// so the caller must set that HWND to null beforehand. A class name too long for the buffer is cut
// short and simply fails to match.
BOOL CALLBACK FindEdit(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpiW(name, L"Edit") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}
// A folder and a file name that the ANSI code page (1252 here) cannot hold.
const std::string kForeignFolder = "C:\\Загрузки";
const std::string kForeignName = "Карточки 日本.kiv";

// Each test drives the real program as a separate process through window messages, then compares
// its title, list and edit box, and the bytes it saves. process_ holds just the latest process
// started, so a test that launches again has to close the earlier one first.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    product_ = FolderFromEnv("KQ_PRODUCT");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test tries to start a
    // program from an empty path.
    ASSERT_FALSE(product_.empty()) << "KQ_PRODUCT names the built product's folder";
    exe_ = Join(product_, "KIV Quindex.exe");
    sample_ = Join(product_, "sample.kiv");
    // The process id keeps test runs that overlap out of each other's folder.
    work_ = Join(TempFolder(), "kq-viewer-test-" + std::to_string(GetCurrentProcessId()));
    MakeFolders(work_);
  }
  void TearDown() override {
    // Wait(0) only polls. A process is still running here when a test stopped early at a failed
    // ASSERT; it has to end before the folders go, since files it holds open could block their
    // removal.
    if (process_ && process_.Wait(0) == STILL_ACTIVE) TerminateProcess(process_.handle(), 99);
    RemoveTree(work_);
    RemoveTree(kForeignFolder);
  }

  // Starts the program (with arguments) and waits for its main window.
  HWND Launch(const std::string& arguments) {
    process_ = Start(exe_, arguments, work_);
    // EXPECT is used because ASSERT macros cannot return from a function with a result. The window
    // may therefore be null, and callers must check it before use.
    EXPECT_TRUE(process_);
    HWND window = WaitForClass(KIV_MAIN_WINDOW_CLASS, process_.id(), kTimeoutMs);
    EXPECT_TRUE(window);
    return window;
  }

  static std::vector<std::string> Titles(const std::vector<kiv::Card>& cards) {
    std::vector<std::string> titles;
    for (const kiv::Card& c : cards) titles.push_back(kiv::DisplayTitle(c));
    return titles;
  }

  DWORD Close(HWND window) {
    // Posted, not sent: closing may bring up a modal question, and a sent message would block the
    // test until somebody answered it. The result is the exit code, so callers expect 0.
    PostMessageA(window, WM_CLOSE, 0, 0);
    return process_.Wait(kTimeoutMs);
  }

  // Waits for a common dialog of the program, puts path into its file name
  // box and presses its default button, as a user typing the name would.
  void AnswerFileDialog(const std::string& caption, const std::string& path) {
    HWND dialog = WaitForWindow(caption, process_.id(), kTimeoutMs);
    ASSERT_TRUE(dialog) << "no \"" << caption << "\" dialog";
    HWND name = FindFileNameBox(dialog);
    ASSERT_TRUE(name);
    // WM_SETTEXT has to be sent: Windows copies the text into the other process during the call,
    // and the temporary wide string lives just until the call returns.
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text::ToWide(path).c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    EXPECT_TRUE(WaitGone(dialog, kTimeoutMs));
  }

  // The file name box: the edit somewhere inside the name combo box (cmb13)
  // of the dialogs Windows and Wine show, else the classic dialog's edt1.
  static HWND FindFileNameBox(HWND dialog) {
    HWND combo = GetDlgItem(dialog, cmb13), edit = nullptr;
    // GetDlgItem finds direct children only, while EnumChildWindows also visits nested ones, so
    // the edit is found however deep in the combo box it sits.
    if (combo) EnumChildWindows(combo, FindEdit, reinterpret_cast<LPARAM>(&edit));
    return edit ? edit : GetDlgItem(dialog, edt1);
  }

  std::string product_, exe_, sample_, work_;
  Process process_;
};

TEST_F(ViewerTest, OpensTheFileNamedByItsFirstArgument) {
  HWND window = Launch("\"" + sample_ + "\"");
  ASSERT_TRUE(window);
  std::vector<kiv::Card> cards = kiv::ParseIndex(ReadFile(sample_));
  // Guards the cards[0] access below and keeps a sample that parses to almost nothing from passing
  // as a match of two empty lists.
  ASSERT_GE(cards.size(), 3u);
  EXPECT_EQ(Text(window), "sample.kiv - KIV Quindex");
  EXPECT_EQ(ListItems(Child(window, IDC_CARD_LIST)), Titles(cards));
  EXPECT_EQ(Text(Child(window, IDC_CARD_TEXT)), cards[0].text);
  EXPECT_EQ(Close(window), 0u);
}

TEST_F(ViewerTest, StartsWithAnEmptyIndexWithoutArguments) {
  HWND window = Launch("");
  ASSERT_TRUE(window);
  EXPECT_EQ(Text(window), "Untitled - KIV Quindex");
  EXPECT_TRUE(ListItems(Child(window, IDC_CARD_LIST)).empty());
  EXPECT_EQ(Close(window), 0u);
}

TEST_F(ViewerTest, EditsAndSavesCards) {
  const std::string file = Join(work_, "notes.kiv");
  WriteFile(file, "First\nalpha\n\nSecond\nbeta\n\nThird\n");
  HWND window = Launch("\"" + file + "\"");
  ASSERT_TRUE(window);
  HWND list = Child(window, IDC_CARD_LIST), edit = Child(window, IDC_CARD_TEXT);

  SendMessageA(list, LB_SETCURSEL, 1, 0);
  // LB_SETCURSEL does not make a list box notify its parent, so the test sends the LBN_SELCHANGE
  // that a click would have caused.
  SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_CARD_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(Text(edit), "Second\r\nbeta");
  // Each \r stands for Enter. The text replaces the whole card and includes an empty line and a
  // line starting with a dot, the two cases that need escaping in the file.
  Type(edit, "Changed\r\r.gamma");
  EXPECT_EQ(Text(window), "*notes.kiv - KIV Quindex");
  EXPECT_EQ(ListItems(list), (std::vector<std::string>{"First", "Changed", "Third"}));

  SendMessageA(window, WM_COMMAND, IDM_CARD_DOWN, 0);
  SendMessageA(window, WM_COMMAND, IDM_CARD_ADD, 0);
  Type(edit, "Added");
  EXPECT_EQ(ListItems(list), (std::vector<std::string>{"First", "Third", "Changed", "Added"}));

  SendMessageA(window, WM_COMMAND, IDM_FILE_SAVE, 0);
  EXPECT_EQ(Text(window), "notes.kiv - KIV Quindex");
  // An empty line separates cards, so one inside a card is written as a single dot, and a line
  // that already starts with a dot gets one more: .gamma becomes ..gamma. The bare \n line ends of
  // the input come out as \r\n.
  EXPECT_EQ(ReadFile(file), "First\r\nalpha\r\n\r\nThird\r\n\r\nChanged\r\n.\r\n..gamma\r\n\r\nAdded\r\n");
  EXPECT_FALSE(FileExists(file + ".saving"));
  EXPECT_EQ(Close(window), 0u) << "nothing unsaved, so no question";
}

TEST_F(ViewerTest, AsksBeforeDroppingChanges) {
  const std::string file = Join(work_, "keep.kiv");
  const std::string original = "Only\r\ncard\r\n";
  WriteFile(file, original);
  HWND window = Launch("\"" + file + "\"");
  ASSERT_TRUE(window);
  Type(Child(window, IDC_CARD_TEXT), "Edited");
  // Close() would not do here, as it waits for the process to exit, which cannot happen until the
  // question is answered.
  PostMessageA(window, WM_CLOSE, 0, 0);
  HWND box = WaitForWindow("KIV Quindex", process_.id(), kTimeoutMs);
  ASSERT_TRUE(box);
  EXPECT_EQ(MessageText(box), "Save changes to \"keep.kiv\"?");
  EXPECT_TRUE(Press(box, "No"));
  EXPECT_EQ(process_.Wait(kTimeoutMs), 0u);
  EXPECT_EQ(ReadFile(file), original);
}

TEST_F(ViewerTest, ReportsAFileThatCannotBeOpened) {
  // Launch() is bypassed because the error box has to be answered before the main window is waited
  // for.
  process_ = Start(exe_, "\"" + Join(work_, "missing.kiv") + "\"", work_);
  HWND box = WaitForWindow("KIV Quindex", process_.id(), kTimeoutMs);
  ASSERT_TRUE(box);
  // rfind with position 0 tests for a prefix, so the reason given after the colon may vary.
  EXPECT_EQ(MessageText(box).rfind("Cannot open \"" + Join(work_, "missing.kiv") + "\":", 0), 0u);
  EXPECT_TRUE(Press(box, "OK"));
  HWND window = WaitForClass(KIV_MAIN_WINDOW_CLASS, process_.id(), kTimeoutMs);
  ASSERT_TRUE(window);
  EXPECT_EQ(Text(window), "Untitled - KIV Quindex");
  EXPECT_EQ(Close(window), 0u);
}

TEST_F(ViewerTest, OpensEditsAndSavesAFileNamedOutsideTheCodePage) {
  MakeFolders(kForeignFolder);
  const std::string file = Join(kForeignFolder, kForeignName);
  WriteFile(file, "Покупки\r\nмолоко\r\n\r\n日本語\r\nテキスト\r\n");
  HWND window = Launch("\"" + file + "\"");
  ASSERT_TRUE(window);
  HWND list = Child(window, IDC_CARD_LIST), edit = Child(window, IDC_CARD_TEXT);
  EXPECT_EQ(Text(window), kForeignName + " - KIV Quindex");
  EXPECT_EQ(ListItems(list), (std::vector<std::string>{"Покупки", "日本語"}));
  EXPECT_EQ(Text(edit), "Покупки\r\nмолоко");

  // The euro sign, dash and ½ exist in Windows-1252 but Ё does not, so this card would lose text
  // if it passed through that code page.
  Type(edit, "Ёлка\r€ 5 – ½");
  EXPECT_EQ(ListItems(list), (std::vector<std::string>{"Ёлка", "日本語"}));
  EXPECT_EQ(Text(window), "*" + kForeignName + " - KIV Quindex");
  SendMessageA(window, WM_COMMAND, IDM_FILE_SAVE, 0);
  EXPECT_EQ(Text(window), kForeignName + " - KIV Quindex");
  EXPECT_EQ(ReadFile(file), "Ёлка\r\n€ 5 – ½\r\n\r\n日本語\r\nテキスト\r\n") << "UTF-8, no byte order mark";
  EXPECT_FALSE(FileExists(file + ".saving"));
  EXPECT_EQ(Close(window), 0u);

  // Reopened, the cards are as they were saved.
  window = Launch("\"" + file + "\"");
  ASSERT_TRUE(window);
  EXPECT_EQ(ListItems(Child(window, IDC_CARD_LIST)), (std::vector<std::string>{"Ёлка", "日本語"}));
  EXPECT_EQ(Text(Child(window, IDC_CARD_TEXT)), "Ёлка\r\n€ 5 – ½");
  EXPECT_EQ(Close(window), 0u);
}

TEST_F(ViewerTest, TheOpenAndSaveAsDialogsTakeNamesOutsideTheCodePage) {
  MakeFolders(kForeignFolder);
  const std::string file = Join(kForeignFolder, kForeignName);
  const std::string copy = Join(kForeignFolder, "Копия 日本.kiv");
  WriteFile(file, "Заметка\r\nтекст\r\n");
  HWND window = Launch("");
  ASSERT_TRUE(window);

  // Posted because the dialog is modal: the test must be free to fill it in while the command is
  // still running.
  PostMessageA(window, WM_COMMAND, IDM_FILE_OPEN, 0);
  AnswerFileDialog("Open", file);
  EXPECT_EQ(Text(window), kForeignName + " - KIV Quindex");
  EXPECT_EQ(ListItems(Child(window, IDC_CARD_LIST)), std::vector<std::string>{"Заметка"});

  PostMessageA(window, WM_COMMAND, IDM_FILE_SAVE_AS, 0);
  AnswerFileDialog("Save As", copy);
  EXPECT_EQ(Text(window), "Копия 日本.kiv - KIV Quindex");
  EXPECT_EQ(ReadFile(copy), "Заметка\r\nтекст\r\n");
  EXPECT_EQ(Close(window), 0u);
}

TEST_F(ViewerTest, ReadsUtf8AndOlderFilesInTheAnsiCodePage) {
  ASSERT_EQ(GetACP(), 1252u) << "the cases below are Windows-1252 bytes";
  // The Windows-1252 case is not valid UTF-8, as \xE9 there is followed by \r instead of a
  // continuation byte. Read in the code page, \xE9 is é, \xEF is ï, \xE8 is è and \x80 is €. It
  // must stay the last case, because the save check after the loop reopens the file it leaves
  // behind.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> titles;
    std::string first_card;
  } cases[] = {
      {"UTF-8", "Café\r\nnaïve\r\n\r\nÜber\r\n", {"Café", "Über"}, "Café\r\nnaïve"},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF"
       "Café\r\n",
       {"Café"},
       "Café"},
      {"Windows-1252", "Caf\xE9\r\nna\xEFve cr\xE8me \x80\r\n", {"Café"}, "Café\r\nnaïve crème €"},
  };
  const std::string file = Join(work_, "older.kiv");
  for (const Case& c : cases) {
    WriteFile(file, c.bytes);
    HWND window = Launch("\"" + file + "\"");
    ASSERT_TRUE(window) << c.name;
    EXPECT_EQ(ListItems(Child(window, IDC_CARD_LIST)), c.titles) << c.name;
    EXPECT_EQ(Text(Child(window, IDC_CARD_TEXT)), c.first_card) << c.name;
    EXPECT_EQ(Close(window), 0u) << c.name;
  }

  // Saved again, an older file becomes UTF-8.
  HWND window = Launch("\"" + file + "\"");
  ASSERT_TRUE(window);
  Type(Child(window, IDC_CARD_TEXT), "Café\rnaïve crème €");
  SendMessageA(window, WM_COMMAND, IDM_FILE_SAVE, 0);
  // The é that was the single byte \xE9 is now the two bytes \xC3\xA9.
  EXPECT_EQ(ReadFile(file), "Café\r\nnaïve crème €\r\n");
  EXPECT_EQ(Close(window), 0u);
}

TEST_F(ViewerTest, CarriesTheProgramIconAndTheDocumentIcon) {
  // Index -1 with no output arrays asks for the number of icons in the file.
  EXPECT_EQ(ExtractIconExA(exe_.c_str(), -1, nullptr, nullptr, 0), 2u);
  for (int index : {0, 1}) {
    HICON large = nullptr;
    ASSERT_EQ(ExtractIconExA(exe_.c_str(), index, &large, nullptr, 1), 1u) << index;
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(large, &info));
    BITMAP bitmap = {};
    // If the icon had no colour bitmap, bitmap would stay zeroed and the width check would fail.
    GetObjectA(info.hbmColor, sizeof(bitmap), &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 32) << index;
    // GetIconInfo hands out copies of both bitmaps, which the caller must delete separately from
    // the icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(large);
  }
}

}  // namespace
