#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "filestore/FileSrc.h"
#include "platform/files.h"
#include "tests/filestore/test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace testutil;

namespace {

class TTestForm : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TTestForm"; }
};

// Points the system temporary folder at a fresh folder for one test, so that
// the working files it sees are only the test's own.
class FileSource : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFileSourceClass();
    SetTempFolder(temp_.Path());
    ASSERT_EQ(files::TempFolder(), temp_.Path());
  }
  void TearDown() override { SetTempFolder(saved_); }

  static void SetTempFolder(const std::string& path) {
#ifdef _WIN32
    SetEnvironmentVariableA("TMP", path.empty() ? nullptr : path.c_str());
#else
    if (path.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", path.c_str(), 1);
#endif
  }
  static std::string CurrentTempSetting() {
#ifdef _WIN32
    char buffer[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("TMP", buffer, sizeof buffer);
    return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
    const char* v = std::getenv("TMPDIR");
    return v ? v : "";
#endif
  }

  // A form at design time: file sources pointed at files on disk.
  struct Source {
    const char* name;
    bool compress;
    bool store;
    std::string file;
    std::string extension;  // kept when not empty, else taken from file
  };
  std::vector<uint8_t> SaveForm(const std::vector<Source>& sources) {
    TTestForm form(nullptr);
    form.SetName("Form1");
    for (const auto& s : sources) {
      auto* fs = new TFileSource(&form);
      fs->SetName(s.name);
      fs->SetFileName(s.file);
      if (!s.extension.empty()) fs->SetExtension(s.extension);
      fs->SetDisplayLabel(s.name);
      fs->SetCompress(s.compress);
      fs->SetStore(s.store);
    }
    TMemoryStream out;
    TWriter(out).WriteRootComponent(form);
    return out.Bytes();
  }

  static std::unique_ptr<TTestForm> LoadForm(const std::vector<uint8_t>& data) {
    auto form = std::make_unique<TTestForm>(nullptr);
    TMemoryStream in(data);
    TReader(in).ReadRootComponent(*form);
    return form;
  }

  static TFileSource* Part(TComponent& form, const std::string& name) {
    return dynamic_cast<TFileSource*>(form.FindComponent(name));
  }

  // Files in the temporary folder, by name.
  std::vector<std::string> TempFiles() const { return temp_.Entries(); }

  static std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

  std::string saved_ = CurrentTempSetting();
  TempDir temp_;
  TempDir work_;  // design-time files
};

std::string TempName(int second, int counter, const std::string& extension) {
  return "~fs" + std::to_string(second) + std::to_string(counter) + extension;
}

}  // namespace

TEST_F(FileSource, BothFileDataFormsCarryTheFileIntoAWorkingFile) {
  for (bool compress : {false, true}) {
    for (size_t n : {size_t(0), size_t(1), size_t(70000)}) {
      Bytes content = TextLike(n, uint32_t(n + compress));
      WriteFile(work_.File("payload.bin"), content);
      std::vector<uint8_t> data = SaveForm({{"fs_x", compress, true, work_.File("payload.bin"), ".dll"}});
      {
        auto form = LoadForm(data);
        TFileSource* fs = Part(*form, "fs_x");
        ASSERT_NE(fs, nullptr);
        EXPECT_EQ(fs->Compress(), compress);
        EXPECT_TRUE(fs->Store());
        EXPECT_EQ(fs->DisplayLabel(), "fs_x");
        EXPECT_EQ(fs->Extension(), ".dll");
        ASSERT_FALSE(fs->FileName().empty());
        EXPECT_EQ(std::filesystem::path(fs->FileName()).parent_path().string(), temp_.Path());
        EXPECT_EQ(ReadFile(fs->FileName()), content) << compress << " " << n;
        EXPECT_EQ(TempFiles(), std::vector<std::string>{Name(fs->FileName())});
      }
      EXPECT_TRUE(TempFiles().empty()) << "the working file goes with its component";
    }
  }
}

TEST_F(FileSource, EmptyFileContentInBothForms) {
  WriteFile(work_.File("empty"), Bytes());
  TFileSource fs(nullptr);
  fs.SetName("fs_x");
  fs.SetFileName(work_.File("empty"));
  TMemoryStream plain;
  fs.SaveFileData(plain);
  EXPECT_EQ(plain.Bytes(), FromHex("00 00 00 00"));
  fs.SetCompress(true);
  TMemoryStream packed;
  fs.SaveFileData(packed);
  EXPECT_EQ(packed.Bytes(), FromText(std::string("PMCS10\0\0\0\0", 10)));
}

TEST_F(FileSource, TheDialogsThreeSourcesGetTheDescribedNames) {
  WriteFile(work_.File("zipdll.dll"), FromText("zip library"));
  WriteFile(work_.File("unzdll.dll"), FromText("unzip library"));
  WriteFile(work_.File("product.zip"), FromText("archive"));
  std::vector<uint8_t> data = SaveForm({{"fs_zipdll", true, true, work_.File("zipdll.dll"), ""},
                                        {"fs_unzdll", true, true, work_.File("unzdll.dll"), ""},
                                        {"fs_zip", false, true, work_.File("product.zip"), ""}});
  // Two loads in the same second: the counter moves on for the second form.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int second = files::CurrentSecond();
    auto first = LoadForm(data);
    auto again = LoadForm(data);
    if (files::CurrentSecond() != second) continue;  // crossed a second: try again
    EXPECT_EQ(Name(Part(*first, "fs_zipdll")->FileName()), TempName(second, 0, ".dll"));
    EXPECT_EQ(Name(Part(*first, "fs_unzdll")->FileName()), TempName(second, 1, ".dll"));
    EXPECT_EQ(Name(Part(*first, "fs_zip")->FileName()), TempName(second, 0, ".zip"));
    EXPECT_EQ(Name(Part(*again, "fs_zipdll")->FileName()), TempName(second, 2, ".dll"));
    EXPECT_EQ(Name(Part(*again, "fs_unzdll")->FileName()), TempName(second, 3, ".dll"));
    EXPECT_EQ(Name(Part(*again, "fs_zip")->FileName()), TempName(second, 1, ".zip"));
    EXPECT_EQ(ReadFile(Part(*again, "fs_unzdll")->FileName()), FromText("unzip library"));
    first.reset();  // destroying one form deletes only its own files
    std::vector<std::string> left = {TempName(second, 2, ".dll"), TempName(second, 3, ".dll"),
                                     TempName(second, 1, ".zip")};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(TempFiles(), left);
    again.reset();
    EXPECT_TRUE(TempFiles().empty());
    return;
  }
  FAIL() << "every attempt crossed a second";
}

TEST_F(FileSource, ANameTakenByAnotherFileIsPassedOver) {
  // Whatever the second, its counter 0 is taken: the load must use 1 and
  // leave the other files alone.
  for (int s = 0; s < 60; ++s) WriteFile(temp_.File(TempName(s, 0, ".dll")), FromText("not ours"));
  WriteFile(work_.File("lib.dll"), FromText("ours"));
  std::vector<uint8_t> data = SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""}});
  {
    auto form = LoadForm(data);
    std::string name = Name(Part(*form, "fs_zipdll")->FileName());
    EXPECT_EQ(name.substr(name.size() - 5), "1.dll") << name;
    EXPECT_EQ(ReadFile(Part(*form, "fs_zipdll")->FileName()), FromText("ours"));
  }
  EXPECT_EQ(TempFiles().size(), 60u);
  for (int s = 0; s < 60; ++s) EXPECT_EQ(ReadFile(temp_.File(TempName(s, 0, ".dll"))), FromText("not ours"));
}

TEST_F(FileSource, AFileSetByHandIsNeverDeleted) {
  WriteFile(work_.File("mine.txt"), FromText("keep"));
  WriteFile(work_.File("lib.dll"), FromText("payload"));
  {
    TFileSource fs(nullptr);
    fs.SetFileName(work_.File("mine.txt"));
    EXPECT_EQ(fs.FileName(), work_.File("mine.txt"));
    EXPECT_EQ(fs.Extension(), ".txt");
  }
  EXPECT_TRUE(files::Exists(work_.File("mine.txt")));

  // Pointing a loaded source elsewhere deletes its working file first.
  std::vector<uint8_t> data = SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""}});
  auto form = LoadForm(data);
  TFileSource* fs = Part(*form, "fs_zipdll");
  std::string working = fs->FileName();
  ASSERT_TRUE(files::Exists(working));
  fs->SetFileName(work_.File("mine.txt"));
  EXPECT_FALSE(files::Exists(working));
  form.reset();
  EXPECT_TRUE(files::Exists(work_.File("mine.txt")));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(FileSource, WithStoreFalseOnlyThePathIsPersisted) {
  WriteFile(work_.File("readme.txt"), FromText("text"));
  std::vector<uint8_t> data = SaveForm({{"fs_doc", false, false, work_.File("readme.txt"), ""}});
  std::string bytes(data.begin(), data.end());
  EXPECT_NE(bytes.find("FileName"), std::string::npos);
  EXPECT_NE(bytes.find(work_.File("readme.txt")), std::string::npos);
  EXPECT_EQ(bytes.find("FileData"), std::string::npos);
  EXPECT_EQ(bytes.find("text"), std::string::npos);
  auto form = LoadForm(data);
  TFileSource* fs = Part(*form, "fs_doc");
  EXPECT_EQ(fs->FileName(), work_.File("readme.txt"));
  EXPECT_FALSE(fs->Store());
  EXPECT_TRUE(TempFiles().empty());
  form.reset();
  EXPECT_TRUE(files::Exists(work_.File("readme.txt")));
}

TEST_F(FileSource, SavingAMissingFileNamesTheComponentAndThePath) {
  TFileSource fs(nullptr);
  fs.SetName("fs_zip");
  fs.SetFileName(work_.File("product.zip"));
  TMemoryStream out;
  EXPECT_EQ(MessageOf([&] { fs.SaveFileData(out); }),
            "fs_zip cannot store file: " + work_.File("product.zip") + " (file is missing)");
  EXPECT_EQ(MessageOf([&] { SaveForm({{"fs_zip", false, true, work_.File("product.zip"), ""}}); }),
            "fs_zip cannot store file: " + work_.File("product.zip") + " (file is missing)");
}

TEST_F(FileSource, DamagedFileDataFailsThroughTheReaderAndLeavesNoFile) {
  WriteFile(work_.File("lib.dll"), TextLike(100000, 3));
  WriteFile(work_.File("product.zip"), TextLike(5000, 4));
  std::vector<uint8_t> good = SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""},
                                        {"fs_zip", false, true, work_.File("product.zip"), ""}});
  std::string text(good.begin(), good.end());
  size_t signature = text.find("PMCS10");
  size_t zip_length = text.rfind("FileData") + 8 + 1 + 4;  // name, tag, binary length
  ASSERT_NE(signature, std::string::npos);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::string message;
  } cases[] = {
      {"wrong signature", [&] { auto d = good; d[signature] = 'X'; return d; }(),
       "Error reading fs_zipdll.FileData: Wrong file type"},
      {"damaged block length", [&] { auto d = good; d[signature + 10] = 0; d[signature + 11] = 0; d[signature + 12] = 0;
                                     d[signature + 13] = 0; return d; }(),
       "Error reading fs_zipdll.FileData: Compressed data is damaged"},
      {"truncated archive", [&] { auto d = good; d.resize(zip_length + 4 + 100); return d; }(),
       "Error reading fs_zip.FileData: Stream read error"},
      {"negative archive length", [&] { auto d = good; for (int i = 0; i < 4; ++i) d[zip_length + i] = 0xFF; return d; }(),
       "Error reading fs_zip.FileData: Invalid file length -1"},
  };
  for (const auto& c : cases) {
    {
      auto form = std::make_unique<TTestForm>(nullptr);
      TMemoryStream in(c.data);
      EXPECT_EQ(MessageOf([&] { TReader(in).ReadRootComponent(*form); }), c.message) << c.what;
    }
    EXPECT_TRUE(TempFiles().empty()) << c.what;
  }
}

TEST_F(FileSource, PropertySettersAndTheExtensionRule) {
  TFileSource fs(nullptr);
  fs.SetCompress(true);
  EXPECT_TRUE(fs.Store());
  fs.SetCompress(false);
  EXPECT_TRUE(fs.Store());
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"C:\\build\\product.zip", ".zip"}, {"C:\\dir.x\\file", ""}, {"file", ""},           {"a.b.c", ".c"},
      {"C:file.txt", ".txt"},            {"dir.v:name", ""},     {"C:\\dir\\.hidden", ".hidden"}, {"", ""},
  };
  for (const auto& c : cases) {
    fs.SetFileName(c.path);
    EXPECT_EQ(fs.Extension(), c.extension) << c.path;
  }
  // FileName reads as empty once the working file has gone.
  WriteFile(work_.File("gone.bin"), FromText("x"));
  fs.SetFileName(work_.File("gone.bin"));
  EXPECT_EQ(fs.FileName(), work_.File("gone.bin"));
  std::filesystem::remove(work_.File("gone.bin"));
  EXPECT_EQ(fs.FileName(), "");
}
