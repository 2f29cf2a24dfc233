// The install sequence inside this process: the setup dialog restored from the
// built program's carried data, its message boxes caught through the
// application's box seam and its progress through the progress bar's.
#include <gtest/gtest.h>

#include "app/fmain.h"
#include "app/setup_main.h"
#include "filestore/LZRW1KH.h"
#include "filestore/SetupData.h"
#include "tests/app/install_fixture.h"

using namespace install_test;

namespace {

const char kDestination[] = "C:\\kq_sequence_test\\KIV Quindex";

struct Box {
  std::string caption, text;
  UINT flags;
};

class InstallSequence : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterSetupClasses();
    lzrw1kh::InitializeHashTable();
  }
  void SetUp() override {
    ForgetProduct();
    RemoveTree("C:\\kq_sequence_test");
    Application.message_box_hook = [this](const std::string& caption, const std::string& text, UINT flags) {
      boxes_.push_back({caption, text, flags});
      return IDOK;
    };
    Application.SetTitle("KIV Quindex Setup");
    auto data = OpenSetupData(setup_test::SetupExe());
    form_ = std::make_unique<TForm1>(*data);
    Application.SetMainForm(form_.get());
    form_->progress->OnPositionChanged = [this](int position) { positions_.push_back(position); };
    form_->Show();
  }
  void TearDown() override {
    form_.reset();
    Application.message_box_hook = nullptr;
    MSG msg;  // the quit message that closing the main form posts
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    ForgetProduct();
    RemoveTree("C:\\kq_sequence_test");
  }

  std::unique_ptr<TForm1> form_;
  std::vector<int> positions_;
  std::vector<Box> boxes_;
};

}  // namespace

TEST_F(InstallSequence, AdvancesThroughEveryPositionAndReportsCompletion) {
  form_->e_Dir->SetText(kDestination);
  form_->b_InstallClick(nullptr);
  EXPECT_EQ(positions_, (std::vector<int>{5, 10, 20, 30, 40, 50, 60, 70, 100}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Information");
  EXPECT_EQ(boxes_[0].text, "KIV quindex installed.");
  EXPECT_FALSE(IsWindowVisible(form_->Handle()));
  EXPECT_EQ(Application.MainForm(), nullptr) << "closing the dialog ends the program";
  ExpectInstalledFiles(kDestination);
  ExpectRegistered(kDestination);
}

TEST_F(InstallSequence, AFailureStopsTheSequenceAndRegistersNothing) {
  const struct {
    const char* what;
    std::function<void(TForm1&)> arrange;
    const char* message_start;
    std::vector<int> positions;
  } cases[] = {
      {"empty destination", [](TForm1& f) { f.e_Dir->SetText(""); }, "Unable to create directory.", {5}},
      {"library gone",
       [](TForm1& f) {
         f.e_Dir->SetText(kDestination);
         // A held working file cannot be deleted: the source is pointed away.
         f.fs_unzdll->SetFileName("C:\\kq_sequence_test\\gone\\unzdll.dll");
       },
       "Cannot copy unzdll.dll to C:\\kq_sequence_test\\KIV Quindex\\unzdll.dll", {5, 10, 20}},
      {"archive gone",
       [](TForm1& f) {
         f.e_Dir->SetText(kDestination);
         f.fs_zip->SetFileName("C:\\kq_sequence_test\\gone\\product.zip");
       },
       "Error - no zip file specified", {5, 10, 20, 30, 40, 50, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.arrange(*form_);
    form_->b_InstallClick(nullptr);
    EXPECT_EQ(positions_, c.positions);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "KIV Quindex Setup");
    EXPECT_EQ(boxes_[0].text.rfind(c.message_start, 0), 0u) << boxes_[0].text;
    EXPECT_TRUE(boxes_[0].flags & MB_ICONERROR);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathKey));
    EXPECT_FALSE(IsWindowVisible(form_->Handle()));
    TearDown();
    positions_.clear();
    boxes_.clear();
  }
}
