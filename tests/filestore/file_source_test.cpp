/*
 * Exercises TFileSource by writing forms to memory with TWriter, reading them back with TReader,
 * and looking at the working files that loading leaves on disk. SaveForm builds the stream from
 * design-time files in one scratch folder. LoadForm turns it into live components, whose working
 * files land in a second folder that stands in for the system's temporary one. Many tests change
 * bytes of the saved stream at computed offsets, so they depend on the exact layout of names, tags
 * and lengths in it. Cleanup is checked by destroying the form first and listing the temporary
 * folder afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <zlib.h>

#include <functional>

#include "filestore/FileSrc.h"
#include "filestore/SetupData.h"
#include "platform/files.h"
#include "tests/filestore/test_util.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win/text.h"
#else
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#endif

using namespace testutil;

namespace {

// Refusal compares this text for equality, and the SHA-256 test also looks for it inside longer
// reader messages, so a change of wording in the program has to be repeated here.
const char kDamaged[] =
    "The setup program is damaged (its carried data is incomplete or altered). Please download it again.";

// Computed by zlib from a start value of 0, so the expected checksums do not come from the
// component under test.
uint32_t Crc(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

// What f raises: "damaged" (EDamagedData with the damaged-setup message),
// another exception's message, or "" for none.
template <typename F>
std::string Refusal(F f) {
  // Only the two exception types below are turned into text. Anything else leaves this function
  // and fails the test that called it.
  try {
    f();
  } catch (const EDamagedData& e) {
    // An EDamagedData carrying some other text comes back as that text, so a wrong message fails
    // the comparison with "damaged" instead of passing for it.
    return e.Message() == kDamaged ? "damaged" : e.Message();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// The form data with the named property of the first object having it taken
// out: its name and the four bytes of an integer value.
Bytes WithoutIntegerProperty(Bytes data, const std::string& name) {
  // The stream holds a name as one length byte followed by its letters, so searching for both
  // together avoids a hit inside a longer name.
  std::string text(data.begin(), data.end());
  size_t at = text.find(char(name.size()) + name);
  // Without the property the data comes back unchanged, and a case that expects a refusal then
  // fails because intact data loads and verifies.
  if (at == std::string::npos) return data;
  // For "FileCrc" this removes 13 bytes: 1 for the length, 7 for the name, 1 for the type tag and
  // 4 for the value. What follows moves up, so offsets taken before the call no longer hold behind
  // this point.
  data.erase(data.begin() + long(at), data.begin() + long(at + 1 + name.size() + 1 + 4));
  return data;
}

// A bare root that owns the file sources. SaveForm writes one out and LoadForm reads the data into
// a fresh one.
class TTestForm : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TTestForm"; }
};

// Points the system temporary folder at a fresh folder for one test, so that
// the working files it sees are only the test's own.
class FileSource : public ::testing::Test {
 protected:
  // Runs before each test, so both registrations are repeated within one process and have to
  // tolerate that. The assertion shows that the folder override is in force; without it TempFiles
  // would list a folder the component does not use, and a fatal failure here keeps the test body
  // from running.
  void SetUp() override {
    RegisterFileSourceClass();
    RegisterFileSourceWriter();
    ASSERT_EQ(files::TempFolder(), temp_.Path());
  }

  // A form at design time: file sources pointed at files on disk.
  struct Source {
    const char* name;
    bool compress;
    bool store;
    std::string file;
    std::string extension;  // kept when not empty, else taken from file
  };
  // Returns the whole stream of a form named Form1 with one source per entry, in the order given.
  // Tests that search for the first or last property of a kind rely on that order. An error raised
  // while saving passes through to the caller.
  std::vector<uint8_t> SaveForm(const std::vector<Source>& sources) {
    TTestForm form(nullptr);
    form.SetName("Form1");
    for (const auto& s : sources) {
      // The form is given as owner and deletes the component when it goes out of scope, so there
      // is no delete here.
      auto* fs = new TFileSource(&form);
      fs->SetName(s.name);
      fs->SetFileName(s.file);
      // Has to follow SetFileName, which derives the extension from the path and would replace one
      // set earlier.
      if (!s.extension.empty()) fs->SetExtension(s.extension);
      fs->SetDisplayLabel(s.name);
      fs->SetCompress(s.compress);
      // Set after Compress so that the value asked for is the one saved; the setter test below
      // expects Store to be true once Compress has been turned on.
      fs->SetStore(s.store);
    }
    TMemoryStream out;
    TWriter(out).WriteRootComponent(form);
    return out.Bytes();
  }

  // The caller owns the form, and with it the sources and their working files. If the reader
  // throws, the form is destroyed on the way out, so a failed load should leave no working file
  // either.
  static std::unique_ptr<TTestForm> LoadForm(const std::vector<uint8_t>& data) {
    auto form = std::make_unique<TTestForm>(nullptr);
    TMemoryStream in(data);
    TReader(in).ReadRootComponent(*form);
    return form;
  }

  // Gives null when no component has that name or when it is of another class. Most callers use
  // the result directly and so rely on the name being in the form they saved.
  static TFileSource* Part(TComponent& form, const std::string& name) {
    return dynamic_cast<TFileSource*>(form.FindComponent(name));
  }

  // Files in the temporary folder, by name.
  std::vector<std::string> TempFiles() const { return temp_.Entries(); }

  static std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

  // Declared before temp_setting_, whose initializer uses this path. Members are destroyed in
  // reverse order, so the override ends before the folder it points to is removed.
  TempDir temp_;
  TempDir work_;  // design-time files
  TempFolderOverride temp_setting_{temp_.Path()};
};

// Builds the expected name of a working file. The numbers are joined without padding or separator:
// second 7 with counter 2 gives "~fs72.dll", while second 1 with counter 10 gives the same name as
// second 11 with counter 0.
std::string TempName(int second, int counter, const std::string& extension) {
  return "~fs" + std::to_string(second) + std::to_string(counter) + extension;
}

}  // namespace

TEST_F(FileSource, BothFileDataFormsCarryTheFileIntoAWorkingFile) {
  for (bool compress : {false, true}) {
    // Covers an empty file, a single byte and a length that does not fit in 16 bits.
    for (size_t n : {size_t(0), size_t(1), size_t(70000)}) {
      Bytes content = TextLike(n, uint32_t(n + compress));
      WriteFile(work_.File("payload.bin"), content);
      // The extension differs from the ".bin" of the file on disk, which shows that the saved
      // property is used and not one derived again from the path.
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
        // Comparing the full listing also catches a second file left over from the loading.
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
  // The plain form is a 32-bit length followed by the bytes, so an empty file is just a length of
  // zero.
  EXPECT_EQ(plain.Bytes(), FromHex("00 00 00 00"));
  fs.SetCompress(true);
  TMemoryStream packed;
  fs.SaveFileData(packed);
  // The signature is followed by four zero bytes and no block. The length of 10 is given
  // explicitly because a string built from the literal alone would end at the first zero byte.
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
    // The second is part of the expected names, so it is read before and after the two loads. If
    // it changed, the names cannot be predicted and the attempt is dropped; both forms are
    // destroyed then, and the next attempt starts with an empty folder.
    int second = files::CurrentSecond();
    auto first = LoadForm(data);
    auto again = LoadForm(data);
    if (files::CurrentSecond() != second) continue;  // crossed a second: try again
    // Counters run separately for each extension: the two libraries take 0 and 1 under ".dll",
    // while the archive starts again at 0 under ".zip". The second form finds those names in use
    // and goes on with 2, 3 and 1.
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
    // The listing is compared in name order, where counter 1 with ".zip" comes before counter 2
    // with ".dll", unlike the order in which the list was written.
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
    // In second 37 the name has to be "~fs371.dll", whose last five characters are "1.dll". None
    // of the planted names can match that, as each of them ends in "0.dll".
    EXPECT_EQ(name.substr(name.size() - 5), "1.dll") << name;
    EXPECT_EQ(ReadFile(Part(*form, "fs_zipdll")->FileName()), FromText("ours"));
  }
  // Exactly the planted files remain, so the component removed its own file and none of the
  // others.
  EXPECT_EQ(TempFiles().size(), 60u);
  for (int s = 0; s < 60; ++s) EXPECT_EQ(ReadFile(temp_.File(TempName(s, 0, ".dll"))), FromText("not ours"));
}

TEST_F(FileSource, AFileSetByHandIsNeverDeleted) {
  WriteFile(work_.File("mine.txt"), FromText("keep"));
  WriteFile(work_.File("lib.dll"), FromText("payload"));
  {
    // The inner scope destroys the component before the file is looked for.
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
  // The source now points at a file it did not create, so destroying it must leave that file in
  // place.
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
  // The content must not appear anywhere in the stream. The saved path does, but "readme.txt" does
  // not contain the word "text".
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
  // The same failure reached through the writer keeps its plain message, whereas reading errors
  // get the component and property put in front.
  EXPECT_EQ(MessageOf([&] { SaveForm({{"fs_zip", false, true, work_.File("product.zip"), ""}}); }),
            "fs_zip cannot store file: " + work_.File("product.zip") + " (file is missing)");
  // Bytes that do not match the checksum recorded for them are not stored.
  WriteFile(work_.File("product.zip"), FromText("archive"));
  // The checksum is of "archiv", one letter short of the file's content, so it cannot match. It is
  // set after SetFileName because naming a file discards the recorded checksum.
  fs.SetFileCrc(Crc(FromText("archiv")));
  EXPECT_EQ(MessageOf([&] { fs.SaveFileData(out); }),
            "fs_zip cannot store file: " + work_.File("product.zip") + " (file changed while it was being stored)");
}

TEST_F(FileSource, DamagedFileDataFailsThroughTheReaderAndLeavesNoFile) {
  WriteFile(work_.File("lib.dll"), TextLike(100000, 3));
  WriteFile(work_.File("product.zip"), TextLike(5000, 4));
  std::vector<uint8_t> good = SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""},
                                        {"fs_zip", false, true, work_.File("product.zip"), ""}});
  std::string text(good.begin(), good.end());
  // The first signature belongs to fs_zipdll, the only compressed source and the first one
  // written.
  size_t signature = text.find("PMCS10");
  // The archive is the last source saved, so the last "FileData" is its own. The offset skips to
  // the length stored inside the binary value, not the length of the value itself.
  size_t zip_length = text.rfind("FileData") + 8 + 1 + 4;  // name, tag, binary length
  ASSERT_NE(signature, std::string::npos);
  // The first two cases hit the compressed source. Offset 10 lies behind the 6-byte signature and
  // the 4 bytes after it, where the first block's length stands. The other two hit the plain
  // archive: one keeps its length and only 100 of the 5000 bytes, the other fills the length with
  // FF, which reads as -1 in a signed 32-bit number.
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
      // Created outside the checked call and destroyed at the closing brace, before the folder is
      // listed. In the archive cases fs_zipdll has already loaded, so its working file has to go
      // as well.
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
  // Turning Compress off does not take Store with it.
  EXPECT_TRUE(fs.Store());
  // The extension runs from the last dot in the part after the final backslash or colon. So
  // "C:\\dir.x\\file" and "dir.v:name" have none, since their dots belong to the folder part, and
  // a name that begins with its only dot is extension as a whole.
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"C:\\build\\product.zip", ".zip"}, {"C:\\dir.x\\file", ""}, {"file", ""},           {"a.b.c", ".c"},
      {"C:file.txt", ".txt"},            {"dir.v:name", ""},     {"C:\\dir\\.hidden", ".hidden"}, {"", ""},
  };
  // None of these paths has to exist, because the extension is worked out from the text alone.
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

TEST_F(FileSource, TheCarriedFilesChecksumIsRecordedBeforeItsData) {
  Bytes content = TextLike(40000, 21);
  WriteFile(work_.File("lib.dll"), content);
  for (bool compress : {false, true}) {
    Bytes data = SaveForm({{"fs_zipdll", compress, true, work_.File("lib.dll"), ""}});
    std::string text(data.begin(), data.end());
    // Each name is preceded by its length. The literals are split after the escape because F is a
    // hexadecimal digit, and "\x07F" would be read as one character.
    size_t store = text.find("\x05Store"), crc = text.find("\x07" "FileCrc"), file_data = text.find("\x08" "FileData");
    ASSERT_NE(crc, std::string::npos);
    // Properties are applied in stream order, so the checksum has to stand in front of the data to
    // be known when that is read.
    EXPECT_LT(store, crc) << compress;
    EXPECT_LT(crc, file_data) << "read before the data it checks";
    auto form = LoadForm(data);
    TFileSource* fs = Part(*form, "fs_zipdll");
    EXPECT_TRUE(fs->HasFileCrc());
    EXPECT_EQ(fs->FileCrc(), Crc(content)) << compress;
  }
  // Without Store nothing is carried, so there is nothing to check.
  Bytes path_only = SaveForm({{"fs_doc", false, false, work_.File("lib.dll"), ""}});
  EXPECT_EQ(std::string(path_only.begin(), path_only.end()).find("FileCrc"), std::string::npos);
}

TEST_F(FileSource, VerifyPassesOnlyTheFileItsRecordedChecksumDescribes) {
  Bytes content = TextLike(70000, 22);
  WriteFile(work_.File("lib.dll"), content);
  for (bool compress : {false, true}) {
    Bytes good = SaveForm({{"fs_x", compress, true, work_.File("lib.dll"), ""}});
    std::string text(good.begin(), good.end());
    // Skips the length byte, the seven letters and the type tag to reach the four bytes of the
    // value. The cases change the first and the last of them.
    size_t value = text.find("\x07" "FileCrc") + 8 + 1;  // name, tag
    const struct {
      const char* what;
      Bytes data;
      std::string outcome;
    } cases[] = {
        {"the recorded checksum", good, ""},
        {"a checksum one bit off", [&] { Bytes d = good; d[value] ^= 0x01; return d; }(), "damaged"},
        {"a checksum off in its last byte", [&] { Bytes d = good; d[value + 3] ^= 0x80; return d; }(), "damaged"},
        {"no checksum (an older form)", WithoutIntegerProperty(good, "FileCrc"), "damaged"},
    };
    for (const auto& c : cases) {
      auto form = LoadForm(c.data);
      TFileSource* fs = Part(*form, "fs_x");
      // A wrong or absent CRC does not stop the loading; the refusal comes from Verify.
      ASSERT_EQ(ReadFile(fs->FileName()), content) << c.what << ": it loads all the same";
      EXPECT_EQ(Refusal([&] { fs->Verify(); }), c.outcome) << c.what << ", compress " << compress;
    }
  }
  // A file set by hand carries no checksum.
  TFileSource by_hand(nullptr);
  by_hand.SetFileName(work_.File("lib.dll"));
  EXPECT_EQ(Refusal([&] { by_hand.Verify(); }), "damaged");
  // The same file passes as soon as the right checksum is recorded, so the refusal above was about
  // the missing checksum and not about the content.
  by_hand.SetFileCrc(Crc(content));
  EXPECT_EQ(Refusal([&] { by_hand.Verify(); }), "");
  // Setting even the same path again drops the checksum, so one must be set after the file name
  // and not before it.
  by_hand.SetFileName(work_.File("lib.dll"));
  EXPECT_FALSE(by_hand.HasFileCrc()) << "a new file forgets the old checksum";
}

TEST_F(FileSource, TheCarriedFilesSha256IsCheckedBeforeTheWorkingFileIsUsed) {
  // As the working file is written; a large one's is summed on a thread of
  // its own, from a reader of the held file following the writing, and
  // checked by Verify.
  for (size_t size : {size_t(90000), size_t(3 << 20) + 12345}) {
    for (bool compress : {false, true}) {
      Bytes content = TextLike(size, 24);
      WriteFile(work_.File("lib.dll"), content);
      Bytes good = SaveForm({{"fs_x", compress, true, work_.File("lib.dll"), ""}});
      std::string text(good.begin(), good.end());
      size_t name = text.find("\x0A" "FileSha256");
      ASSERT_NE(name, std::string::npos);
      EXPECT_LT(name, text.find("\x08" "FileData")) << "read before the data it checks";
      // Eleven bytes cover the length byte and the ten letters, five more the tag and the string's
      // length. The 64 digits follow, so the case without a digest removes 80 bytes in all.
      size_t digits = name + 11 + 5;  // name, string tag and 4-byte length
      ASSERT_EQ(text.substr(digits, 64), Sha256::Hex(Sha256::Of(content.data(), content.size())));
      const struct {
        const char* what;
        Bytes data;
      } damaged[] = {
          {"a digit changed", [&] { Bytes d = good; d[digits + 5] = d[digits + 5] == '0' ? '1' : '0'; return d; }()},
          {"the last digit changed", [&] { Bytes d = good; d[digits + 63] = d[digits + 63] == 'a' ? 'b' : 'a'; return d; }()},
          {"digits that spell no digest", [&] { Bytes d = good; d[digits] = 'x'; return d; }()},
          {"no digest (a form from before it was recorded)",
           [&] { Bytes d = good; d.erase(d.begin() + ptrdiff_t(name), d.begin() + ptrdiff_t(digits + 64)); return d; }()},
      };
      for (const auto& c : damaged) {
        // Loading and verifying share one call because the refusal may come from either. The
        // temporary form lives until the end of the full expression, so the component still exists
        // while Verify runs.
        std::string message = Refusal([&] { Part(*LoadForm(c.data), "fs_x")->Verify(); });
        // Raised by Verify as it is, by the form's reading with the property named.
        EXPECT_TRUE(message == "damaged" || message.find(kDamaged) != std::string::npos)
            << c.what << ", " << size << " bytes, compress " << compress << ": " << message;
      }
      // Data that ends part way stops the reading (and the digest's reader
      // following it) with an error.
      Bytes cut(good.begin(), good.begin() + ptrdiff_t(good.size() - good.size() / 3));
      EXPECT_NE(Refusal([&] { LoadForm(cut); }), "") << size << " bytes, compress " << compress;
      auto form = LoadForm(good);
      EXPECT_EQ(Refusal([&] { Part(*form, "fs_x")->Verify(); }), "") << size << " bytes, compress " << compress;
      // Copying after a successful check must still give the complete content.
      TMemoryStream copy;
      Part(*form, "fs_x")->WriteTo(copy);
      EXPECT_EQ(copy.Bytes(), content) << size << " bytes, compress " << compress;
    }
  }
}

TEST_F(FileSource, ACopyIsCheckedOnItsOwnPassOverTheWorkingFile) {
  // Under Wine a handle opened for writing attributes can cut a held file
  // short; natively anyone can. The copy must see it, whatever was checked before.
  Bytes content = TextLike(150000, 25);
  WriteFile(work_.File("lib.dll"), content);
  // Each change returns false where the system does not let it happen.
  auto cut = [](const std::string& path, int64_t size) {
#ifdef _WIN32
    HANDLE h = CreateFileW(text::ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    bool done = SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
    CloseHandle(h);
    return done;
#else
    std::filesystem::resize_file(path, uintmax_t(size));
    return true;
#endif
  };
  const struct {
    const char* what;
    std::function<bool(const std::string&)> change;
  } cases[] = {
      {"cut to nothing", [&](const std::string& path) { return cut(path, 0); }},
      {"cut by one byte", [&](const std::string& path) { return cut(path, int64_t(content.size()) - 1); }},
      {"one byte changed",
       [&](const std::string& path) {
         Bytes changed = content;
         // Changes one bit in the middle and leaves the size as it was, so only a check of the
         // content can notice it.
         changed[100000] ^= 0x40;
         // This mode opens the existing file without emptying it, so the component's open handle
         // sees the new bytes in the same file.
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         if (!f) return false;  // held against writing
         bool done = std::fwrite(changed.data(), 1, changed.size(), f) == changed.size();
         // The close comes first in the condition so that it happens even after a short write, and
         // buffered data that cannot be written out counts as a failure.
         return std::fclose(f) == 0 && done;
       }},
  };
  // Counts the changes the system let through. Without the totals checked at the end, a run in
  // which every change was refused would pass without testing a refusal.
  int changed = 0;
  for (const auto& c : cases) {
    auto form = LoadForm(SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""}}));
    TFileSource* fs = Part(*form, "fs_zipdll");
    TMemoryStream intact;
    // A good copy is made first, so the refusals below also show that an earlier success is not
    // remembered.
    fs->WriteTo(intact);
    EXPECT_EQ(intact.Bytes(), content) << c.what;
    TMemoryStream copy;
    if (!c.change(fs->FileName())) continue;
    ++changed;
    EXPECT_EQ(Refusal([&] { fs->WriteTo(copy); }), "damaged") << c.what;
    EXPECT_EQ(Refusal([&] { fs->CopyTo(work_.File("copy.tmp")); }), "damaged") << c.what;
    EXPECT_FALSE(files::Exists(work_.File("copy.tmp"))) << c.what << ": a refused copy is deleted";
    // Only the two cuts alter the size, so Verify is expected to refuse just those.
    if (std::string(c.what) != "one byte changed") {
      EXPECT_EQ(Refusal([&] { fs->Verify(); }), "damaged") << c.what << ": the size no longer matches";
    }
  }
#ifdef _WIN32
  // Wine lets both cuts through the write-attributes handle (Windows itself
  // refuses them, and the held file's sharing the write).
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    // The two cuts; rewriting a byte needs an ordinary handle for writing, which the held file
    // does not share.
    EXPECT_EQ(changed, 2);
  }
#else
  EXPECT_EQ(changed, 3);
#endif
}

TEST_F(FileSource, CopyToWritesTheWorkingFileIntoANewFileOnly) {
  Bytes content = TextLike(100000, 23);
  WriteFile(work_.File("lib.dll"), content);
  auto form = LoadForm(SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""}}));
  TFileSource* fs = Part(*form, "fs_zipdll");
  fs->CopyTo(work_.File("copy.tmp"));
  EXPECT_EQ(ReadFile(work_.File("copy.tmp")), content);
  fs->CopyTo(work_.File("again.tmp"));  // the held file is read from its start each time
  EXPECT_EQ(ReadFile(work_.File("again.tmp")), content);

  // Whatever is at the name already is refused, never written through.
  WriteFile(work_.File("taken.tmp"), FromText("someone's file"));
  std::string message = Refusal([&] { fs->CopyTo(work_.File("taken.tmp")); });
  // Tests that the message starts this way. The system's reason follows and is left open.
  EXPECT_EQ(message.rfind("Cannot create file \"" + work_.File("taken.tmp") + "\". ", 0), 0u) << message;
  EXPECT_EQ(ReadFile(work_.File("taken.tmp")), FromText("someone's file"));
#ifndef _WIN32
  // The link points to a name that does not exist yet, so a copy that followed it would create the
  // target.
  ASSERT_EQ(symlink(work_.File("target").c_str(), work_.File("link.tmp").c_str()), 0);
  EXPECT_NE(Refusal([&] { fs->CopyTo(work_.File("link.tmp")); }), "");
  EXPECT_FALSE(files::Exists(work_.File("target"))) << "a planted link is not followed";
#endif
  // A copy that cannot be made leaves nothing behind.
  EXPECT_NE(Refusal([&] { fs->CopyTo(work_.File("no such folder") + "/copy.tmp"); }), "");
  EXPECT_FALSE(files::FolderExists(work_.File("no such folder")));
}

TEST_F(FileSource, ATemporaryFolderThatDeniesWritingIsNamedWithItsReason) {
  // sysfs refuses new files to everyone, root included.
#ifdef _WIN32
  const std::string folder = "Z:\\sys";
  const std::string reason = files::SystemMessage(ERROR_ACCESS_DENIED);
#else
  const std::string folder = "/sys";
  const std::string reason = files::SystemMessage(EACCES);
#endif
  WriteFile(work_.File("lib.dll"), FromText("payload"));
  Bytes data = SaveForm({{"fs_x", false, true, work_.File("lib.dll"), ".dll"}});
  // Replaces the fixture's override until the end of the test. The form was saved before this
  // point, so only the loading meets the folder that refuses new files.
  TempFolderOverride denying(folder);
  ASSERT_EQ(files::TempFolder(), folder);
  std::string message = MessageOf([&] { LoadForm(data); });
  std::string start = "Error reading fs_x.FileData: Cannot create file \"" + folder;
  EXPECT_EQ(message.rfind(start, 0), 0u) << message;
  EXPECT_NE(message.find("~fs"), std::string::npos) << message;
  // The three extra characters are the closing quote, the full stop and the space before the
  // reason.
  EXPECT_EQ(message.substr(message.size() - reason.size() - 3), "\". " + reason) << message;
  EXPECT_EQ(message.find("names before it"), std::string::npos) << "one attempt, one clear message";
}

#ifdef _WIN32
namespace {

// Runs a command line in a process of its own and waits for it.
void RunProcess(const std::string& command) {
  // CreateProcessW may write into the command line it is given, so it gets a modifiable copy.
  std::wstring line = text::ToWide(command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
      << command;
  // Waits at most a minute. The exit code is not looked at, because the caller judges by the
  // files. A failed assertion above returns only from this helper, and the test goes on.
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

TEST_F(FileSource, WhileItLivesNoOtherHandleCanChangeTheWorkingFile) {
  Bytes content = TextLike(50000, 24);
  WriteFile(work_.File("lib.dll"), content);
  WriteFile(work_.File("other.dll"), FromText("someone else's library"));
  auto form = LoadForm(SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""}}));
  const std::string path = Part(*form, "fs_zipdll")->FileName();
  const std::wstring wide = text::ToWide(path), other = text::ToWide(work_.File("other.dll")),
                     moved = text::ToWide(work_.File("moved.dll"));
  // True when the file could be opened with these arguments. The handle is closed at once so that
  // it cannot influence the next attempt.
  auto opens = [&](DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  // Sharing everything means that a refusal comes from what the held handle does not share and not
  // from the request itself.
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const struct {
    const char* what;
    std::function<bool()> attempt;
  } attempts[] = {
      {"open for writing", [&] { return opens(GENERIC_WRITE, all, OPEN_EXISTING); }},
      {"open for appending", [&] { return opens(FILE_APPEND_DATA, all, OPEN_EXISTING); }},
      {"open for deleting", [&] { return opens(DELETE, all, OPEN_EXISTING); }},
      {"truncate", [&] { return opens(GENERIC_WRITE, all, TRUNCATE_EXISTING); }},
      {"create over it", [&] { return opens(GENERIC_WRITE, all, CREATE_ALWAYS); }},
      {"delete", [&] { return DeleteFileW(wide.c_str()) != 0; }},
      {"rename it away", [&] { return MoveFileExW(wide.c_str(), moved.c_str(), 0) != 0; }},
      {"move another file over it",
       [&] { return MoveFileExW(other.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }},
      {"copy another file over it", [&] { return CopyFileW(other.c_str(), wide.c_str(), FALSE) != 0; }},
      {"replace it", [&] { return ReplaceFileW(wide.c_str(), other.c_str(), nullptr, 0, nullptr, nullptr) != 0; }},
      // Not an attack, but the rule readers live by: the held handle writes.
      {"read without sharing writing", [&] { return opens(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); }},
  };
  for (const auto& a : attempts) {
    EXPECT_FALSE(a.attempt()) << a.what;
    // Checked after each attempt, since a call that reports failure might still have altered the
    // file.
    EXPECT_EQ(ReadFile(path), content) << a.what;
  }
  EXPECT_FALSE(files::Exists(work_.File("moved.dll")));
  EXPECT_EQ(ReadFile(work_.File("other.dll")), FromText("someone else's library"));

  // Another process fares no better.
  const std::string q = "\"";
  // The single ampersands make cmd run all three commands whatever the one before returned.
  RunProcess("cmd.exe /c copy /y " + q + work_.File("other.dll") + q + " " + q + path + q + " & del /f /q " + q + path +
             q + " & move /y " + q + path + q + " " + q + work_.File("moved.dll") + q);
  EXPECT_EQ(ReadFile(path), content);
  EXPECT_FALSE(files::Exists(work_.File("moved.dll")));

  // Readers that share writing, as the zip library does, are let in.
  HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // One byte longer than the content, so a working file that is too long would show up in the
  // comparison.
  Bytes read(content.size() + 1);
  DWORD n = 0;
  // The leading colons select the Windows function instead of the test helper of the same name.
  EXPECT_TRUE(::ReadFile(reader, read.data(), DWORD(read.size()), &n, nullptr));
  read.resize(n);
  EXPECT_EQ(read, content);
  CloseHandle(reader);
  EXPECT_EQ(TFileStream(path, FileMode::OpenRead).Size(), int64_t(content.size()));

  form.reset();
  EXPECT_FALSE(files::Exists(path)) << "gone with the component";
  for (const auto& name : TempFiles())  // Wine's ReplaceFileW leaves a file of its own
    EXPECT_NE(name.rfind("~fs", 0), 0u) << name;
}
#else
TEST_F(FileSource, AFileThatTookTheWorkingFilesNameIsNotDeletedInItsPlace) {
  // Only Windows keeps others from replacing the held file; elsewhere the
  // component still deletes nothing but its own file.
  WriteFile(work_.File("lib.dll"), FromText("payload"));
  WriteFile(work_.File("other.dll"), FromText("someone else's"));
  auto form = LoadForm(SaveForm({{"fs_zipdll", true, true, work_.File("lib.dll"), ""}}));
  const std::string path = Part(*form, "fs_zipdll")->FileName();
  // The rename puts another file under the working file's name, while the component still holds
  // its own, now nameless, file open.
  ASSERT_EQ(std::rename(work_.File("other.dll").c_str(), path.c_str()), 0);
  form.reset();
  // To pass, the component has to tell its own file from whatever now bears the name, and deleting
  // by path alone would remove the other one.
  EXPECT_EQ(ReadFile(path), FromText("someone else's"));
}
#endif
