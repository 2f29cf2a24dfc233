/*
 * Runs fspack's commands in this process through fspack::Run and checks the exit code, both output
 * streams and what is left in the folder. The compression tests compare the tool's output with
 * streams packed by the component itself. The FspackSetup tests take a chain: a small PE image and
 * form data are attached into a stub, build fills the stub's file sources with two libraries and a
 * zip archive, and extract, list or msi read the finished setup back. Expected bytes are made
 * separately, by StubForm, FormCarrying and the file store's own writers, so a test does not rest
 * on the command it checks. A few tests also start a shell for the built tool, unzip, openssl,
 * osslsigncode, python3 or the msi tools.
 */
#include "tools/fspack/fspack.h"
#include "tools/fspack/msi.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "filestore/FileSrc.h"
#include "filestore/SetupData.h"
#include "platform/files.h"
#include "tests/filestore/minimal_pe.h"
#include "tests/filestore/test_util.h"
#include "tests/zip/install_rule_cases.h"
#include "platform/sha256.h"
#include "tools/fspack/split_archive.h"
#include "zip/disk/disk.h"
#include "zip/format/block_table.h"
#include "zip/format/zip_reader.h"
#include "zip/format/zip_writer.h"

using namespace testutil;

namespace {

// What one command gave back: the value Run returned and the text it wrote to each of its two
// streams, kept apart so that a test can require an empty err after success.
struct Result {
  int code;
  std::string out, err;
};

// The command runs inside the test process, so process-wide settings a test makes, such as the
// file size limit and the ignored signal in FailuresNameTheFileAskedForNeverAnUnfinishedCopy,
// apply to it as well. The built program is started separately in
// TheBuiltToolExitsNonZeroOnFailure.
Result Fspack(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = fspack::Run(args, out, err);
  return {code, out.str(), err.str()};
}

// A zip archive of the files (name, content), made with the zip component's writer.
Bytes ZipOf(const std::vector<std::pair<std::string, Bytes>>& files) {
  TMemoryStream out;
  ZipWriter writer(out, 6);
  for (const auto& f : files) {
    TMemoryStream in(f.second);
    writer.Add(f.first, in, 1600000000);
  }
  // Finish has to come before the bytes are taken: a zip archive ends with its directory, which
  // can be written only once the last entry is known.
  writer.Finish();
  return out.Bytes();
}

// An entry's bytes as the reader extracts them.
class Collect : public ByteSink {
 public:
  // Appends, so an entry that arrives in several pieces ends up whole and in order.
  void Write(const void* data, size_t count) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
  }
  // Nothing clears this between entries; a caller needs a new Collect for each entry it extracts,
  // as ExpectTheArchiveWithDigests makes one inside its loop.
  Bytes bytes;
};

// The archive a setup program carries is the one it was built from, with
// each file entry's SHA-256 in its directory record: the same entries with
// the same bytes, the same data up to the directory.
void ExpectTheArchiveWithDigests(const std::string& carried, const std::string& original) {
  zipdisk::ArchiveFile carried_file(carried), original_file(original);
  ZipReader with(carried_file), without(original_file);
  // A failed ASSERT leaves this function, not the test that called it. The equal counts are what
  // lets the loop below use one index for both archives.
  ASSERT_EQ(with.Entries().size(), without.Entries().size());
  // The digest sits in the directory, behind the entries' data, so adding it must not move the
  // directory's start. This also bounds the comparison below, which reads as many bytes from the
  // carried archive as the original has before its directory.
  ASSERT_EQ(with.DirectoryOffset(), without.DirectoryOffset());
  Bytes a = ReadFile(carried), b = ReadFile(original);
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + without.DirectoryOffset(), a.begin())) << "the entries as they were";
  for (size_t i = 0; i < with.Entries().size(); ++i) {
    const ZipEntry &e = with.Entries()[i], &o = without.Entries()[i];
    EXPECT_EQ(e.name, o.name);
    EXPECT_EQ(e.crc32, o.crc32);
    Collect bytes;
    with.Extract(e, bytes);
    Sha256::Digest digest = Sha256::Of(bytes.bytes.data(), bytes.bytes.size());
    // The digest is held as raw bytes in a string, not as hex digits. It is computed here from
    // what the reader extracts, so a digest left over from the input archive would not match. A
    // folder entry has to have an empty one.
    EXPECT_EQ(e.sha256, e.IsFolder() ? std::string() : std::string(digest.begin(), digest.end())) << e.name;
  }
}

// The reference result for the compress command: the same bytes packed by calling the component
// directly, without the command line or any file.
Bytes PackStream(const Bytes& in) {
  TMemoryStream source(in), dest;
  TCompressStream().PackStream(source, dest, int64_t(in.size()));
  return dest.Bytes();
}

}  // namespace

TEST(FspackCompress, CompressWritesTheStreamAndDecompressReadsItBack) {
  TempDir dir;
  // Zero bytes and one byte are the edge cases; 100000 bytes give the packer something to work on.
  // The size is also the seed for the text.
  for (size_t n : {size_t(0), size_t(1), size_t(100000)}) {
    Bytes in = TextLike(n, uint32_t(n));
    WriteFile(dir.File("in"), in);
    Result r = Fspack({"compress", dir.File("in"), dir.File("in.pmcs")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("in.pmcs")), PackStream(in));
    r = Fspack({"decompress", dir.File("in.pmcs"), dir.File("out")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("out")), in);
  }
  // After three rounds over the same names only the input, the stream and the unpacked copy
  // remain, so no round left a temporary file and the later rounds replaced the earlier outputs.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in", "in.pmcs", "out"}));
}

// The shortest stream is one that decompress (and the setup program's
// reader) takes back, and no longer than compress's.
TEST(FspackCompress, CompressSmallestWritesAShorterStreamOfTheSameBytes) {
  TempDir dir;
  for (size_t n : {size_t(0), size_t(1), size_t(100000)}) {
    Bytes in = TextLike(n, uint32_t(n) + 3);
    WriteFile(dir.File("in"), in);
    Result r = Fspack({"compress-smallest", dir.File("in"), dir.File("in.pmcs")});
    ASSERT_EQ(r.code, 0) << r.err;
    Bytes packed = ReadFile(dir.File("in.pmcs"));
    // With zero or one byte there is nothing to gain, so the stream must be exactly the one
    // compress writes. For 100000 bytes of text it must be strictly shorter; equal length fails.
    if (n > 1) EXPECT_LT(packed.size(), PackStream(in).size()) << n;
    else EXPECT_EQ(packed, PackStream(in)) << n;
    r = Fspack({"decompress", dir.File("in.pmcs"), dir.File("out")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("out")), in) << n;
  }
}

TEST(FspackCompress, FailuresLeaveNoOutput) {
  TempDir dir;
  Bytes good = PackStream(TextLike(70000, 4));
  Bytes wrong_type = good;
  wrong_type[0] = 'X';
  Bytes damaged = good;
  damaged[10] = 0;  // first stored length 0
  // Only the last byte is missing, so the signature and the lengths before it are intact and the
  // failure comes late, after output has already been produced. That makes it the case that tests
  // whether a partly written output is taken back.
  Bytes truncated(good.begin(), good.end() - 1);
  struct Case {
    const char* what;
    Bytes stream;
    std::string message;
  } cases[] = {
      {"wrong signature", wrong_type, "Wrong file type"},
      {"damaged length", damaged, "Compressed data is damaged"},
      {"truncated", truncated, "Stream read error"},
  };
  for (const auto& c : cases) {
    WriteFile(dir.File("bad"), c.stream);
    Result r = Fspack({"decompress", dir.File("bad"), dir.File("out")});
    EXPECT_EQ(r.code, fspack::kExitFailure) << c.what;
    // The whole text is compared: the command's name, the message and one newline, with no file
    // name added for these three. The missing input below is matched in parts instead, because its
    // message also carries the path.
    EXPECT_EQ(r.err, "fspack decompress: " + c.message + "\n") << c.what;
    // The list may hold the input alone, which rules out both the output and any temporary file
    // beside it.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad"}) << c.what;
  }
  Result r = Fspack({"compress", dir.File("missing"), dir.File("out")});
  EXPECT_EQ(r.code, fspack::kExitFailure);
  EXPECT_NE(r.err.find("Cannot open file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.File("missing")), std::string::npos) << r.err;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad"});
}

TEST(FspackCompress, ReplacesAnExistingOutputOnlyWhenDone) {
  TempDir dir;
  WriteFile(dir.File("out"), FromText("old"));
  WriteFile(dir.File("bad"), FromText("PMCS10"));
  // The failing command is given an output that already exists. The old content must still be
  // there afterwards, which would not hold if the output were emptied when the command starts; the
  // successful compress below then replaces it.
  EXPECT_EQ(Fspack({"decompress", dir.File("bad"), dir.File("out")}).code, fspack::kExitFailure);
  EXPECT_EQ(ReadFile(dir.File("out")), FromText("old"));
  WriteFile(dir.File("in"), FromText("new"));
  EXPECT_EQ(Fspack({"compress", dir.File("in"), dir.File("out")}).code, 0);
  EXPECT_EQ(ReadFile(dir.File("out")), PackStream(FromText("new")));
}

TEST(FspackCommandLine, HelpListsTheCommandsAndBadUsageFails) {
  Result help = Fspack({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* c : {"compress IN OUT", "decompress IN OUT"}) EXPECT_NE(help.out.find(c), std::string::npos) << c;
  // In order: no arguments at all, an unknown command, one argument too few and one too many.
  // These must give kExitUsage, the code for a wrongly written command line, whereas a command
  // that was understood but could not be done gives kExitFailure.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{}}, {{"frobnicate"}}, {{"compress", "one"}}, {{"decompress", "a", "b", "c"}}};
  for (const auto& c : cases) {
    Result r = Fspack(c.args);
    EXPECT_EQ(r.code, fspack::kExitUsage);
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(FspackCommandLine, TheBuiltToolExitsNonZeroOnFailure) {
  const char* tools = std::getenv("KQ_TOOLS");
  // Has to stop the test here, since a std::string cannot be built from the null pointer getenv
  // returns for an unset variable. KQ_TOOLS names the folder that holds the built fspack.
  ASSERT_NE(tools, nullptr);
  TempDir dir;
  WriteFile(dir.File("bad"), FromText("not a stream"));
  std::string command = std::string(tools) + "/fspack decompress " + dir.File("bad") + " " + dir.File("out") + " 2>" +
                        dir.File("err");
  int status = std::system(command.c_str());
  // std::system returns a wait status rather than the plain exit code, so it is compared with zero
  // and not with kExitFailure.
  EXPECT_NE(status, 0);
  EXPECT_EQ(ReadFile(dir.File("err")), FromText("fspack decompress: Wrong file type\n"));
  // The shell creates err for the redirection, so it is expected here; out must not appear.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bad", "err"}));
}

// ---------------------------------------------------------------- setup programs

namespace {

// The form data of a setup dialog as the form compiler would write it: parts
// of classes fspack knows nothing about (with nested parts and a binary
// property), the three file sources and one more. With payload, the file
// sources are written through the real component instead, as a build should.
struct StubForm {
  // The labels end up as file names: extract writes a source as its label followed by its
  // extension, so zipdll with .dll becomes zipdll.dll and zip with .zip becomes zip.zip. Tests
  // change them to provoke bad or clashing names.
  std::string zipdll_label = "zipdll";
  std::string zip_label = "zip";
  bool with_zip = true;
  // A source named here is written with its file's data, one that is missing is written with its
  // four plain properties and no data. Left empty it gives a stub; filled in it gives the form
  // data a finished setup is expected to carry.
  std::map<std::string, std::string> payload;  // file source -> file

  // An object takes two EndList calls, the first after its properties and the second after its
  // parts. chb_Desktop is written between the two of gb_Options, which makes it a part of that
  // box. The order and number of these calls are the format itself: one too few and the reader
  // takes the next object for a part of the current one.
  Bytes Write() const {
    TMemoryStream out;
    TWriter w(out);
    w.WriteSignature();
    w.BeginObject("TForm1", "Form1");
    w.WriteString("Caption", "KIV Quindex Setup");
    w.WriteInteger("ClientWidth", 420);
    w.WriteIdent("OnShow", "FormShow");
    w.EndList();
    w.BeginObject("TGroupBox", "gb_Options");
    w.WriteSet("Anchors", {"akLeft", "akTop"});
    w.EndList();
    w.BeginObject("TCheckBox", "chb_Desktop");
    w.WriteBoolean("Checked", true);
    w.WriteStrings("Hint", {"one", "", "three"});
    w.EndList();
    w.EndList();  // chb_Desktop has no parts
    w.EndList();  // end of gb_Options' parts
    w.BeginObject("TImage", "Image1");
    w.WriteBinary("Picture", [](TStream& s) { s.WriteBuffer("BM\x01\x02\x03", 5); });
    w.EndList();
    w.EndList();
    Source(w, "fs_zipdll", true, zipdll_label, ".dll");
    Source(w, "fs_unzdll", true, "unzdll", ".dll");
    if (with_zip) Source(w, "fs_zip", false, zip_label, ".zip");
    // Build has no option for this source, so it has to come through without data and unchanged.
    // That shows in the byte comparison of BuildRewritesOnlyTheThreeFileSources and as the row of
    // dashes in the list test.
    Source(w, "fs_readme", false, "readme", ".txt");
    w.EndList();  // end of Form1's parts
    return out.Bytes();
  }

  void Source(TWriter& w, const std::string& name, bool compress, const std::string& label,
              const std::string& extension) const {
    w.BeginObject("TFileSource", name);
    // With a payload the real component writes the properties, including the end of their list, so
    // only the other branch calls EndList for it. The call after the branches ends the empty list
    // of parts for both.
    auto file = payload.find(name);
    if (file != payload.end()) {
      TFileSource fs(nullptr);
      fs.SetName(name);
      fs.SetFileName(file->second);
      fs.SetCompress(compress);
      fs.SetDisplayLabel(label);
      fs.SetExtension(extension);
      fs.SetStore(true);
      // Comes before WriteProperties, which is given a TFileSource to write. It runs once for each
      // source with a payload, so it is called repeatedly in one process.
      RegisterFileSourceWriter();
      w.WriteProperties(fs);
    } else {
      w.WriteBoolean("Compress", compress);
      w.WriteString("DisplayLabel", label);
      w.WriteString("Extension", extension);
      w.WriteBoolean("Store", true);
      w.EndList();
    }
    w.EndList();  // no parts
  }
};

// A library of the zip component as the packer tells them apart, by its
// exports, with compressible bytes after its sections up to size bytes.
Bytes Library(const std::vector<std::string>& exports, size_t size, uint32_t seed) {
  // size must be at least the length of the bare DLL. The subtraction on the next line is
  // unsigned, so a smaller size would wrap round to an enormous filler.
  Bytes b = MinimalDll(exports);
  Bytes filler = TextLike(size - b.size(), seed);
  b.insert(b.end(), filler.begin(), filler.end());
  return b;
}
// Both libraries export GetZipDllVersion, so that name cannot tell them apart; ZipDllExec here and
// UnzDllExec below do. The tests with swapped libraries rest on this difference.
const std::vector<std::string> kZipDllExports = {"GetZipDllVersion", "ZipDllExec"};
const std::vector<std::string> kUnzDllExports = {"GetZipDllVersion", "UnzDllExec"};

// Returns the form data alone: the stream OpenSetupData gives begins at the form's first byte and
// ends after its last, which is why tests can compare the result directly with StubForm::Write.
Bytes CarriedData(const std::string& setup) {
  std::unique_ptr<TStream> s = OpenSetupData(setup);
  Bytes b(size_t(s->Size()));
  s->ReadBuffer(b.data(), b.size());
  return b;
}

// One text serves a flipped byte, a cut-off file and a recorded checksum that does not fit, so a
// test that finds it knows that damage was noticed but not which kind.
const char kDamaged[] =
    "The setup program is damaged (its carried data is incomplete or altered). Please download it again.";

class FspackSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.File("program.exe"), MinimalPe());
    WriteFile(dir_.File("form.bin"), StubForm().Write());
    WriteFile(dir_.File("zipdll.dll"), Library(kZipDllExports, 100000, 1));
    WriteFile(dir_.File("unzdll.dll"), Library(kUnzDllExports, 70000, 2));
    // The two entry names matter: build refuses an archive without either of them, as
    // BuildRefusesAnArchiveTheSetupCouldNotExtract shows.
    WriteFile(dir_.File("product.zip"),
              ZipOf({{"KIV Quindex.exe", Random(50000, 3)}, {"uninstall.exe", TextLike(3000, 4)}}));
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can take stub.exe
    // for granted.
    ASSERT_EQ(Fspack({"attach", dir_.File("program.exe"), dir_.File("form.bin"), "-o", dir_.File("stub.exe")}).code, 0);
  }

  // An empty zip stands for the fixture's product.zip. The two libraries are fixed; tests that
  // need others write out the whole command line.
  Result Build(const std::string& stub, const std::string& out, const std::string& zip = "") {
    return Fspack({"build", "--stub", stub, "--zipdll", dir_.File("zipdll.dll"), "--unzdll", dir_.File("unzdll.dll"),
                   "--zip", zip.empty() ? dir_.File("product.zip") : zip, "-o", out});
  }

  // Extracts setup into a fresh folder and checks the three files.
  void ExpectCarriesThePayload(const std::string& setup) {
    TempDir out;
    Result r = Fspack({"extract", setup, out.Path()});
    ASSERT_EQ(r.code, 0) << r.err;
    // Four sources are in the form but three files come out, because fs_readme carries nothing.
    // The names are in sorted order, where zip.zip comes before zipdll.dll since a dot sorts
    // before a letter.
    EXPECT_EQ(out.Entries(), (std::vector<std::string>{"unzdll.dll", "zip.zip", "zipdll.dll"}));
    EXPECT_EQ(ReadFile(out.File("zipdll.dll")), ReadFile(dir_.File("zipdll.dll")));
    EXPECT_EQ(ReadFile(out.File("unzdll.dll")), ReadFile(dir_.File("unzdll.dll")));
    // The comparison is with product.zip as it is at this moment. A test that changes that file
    // must build again before it calls this, and a setup built from another archive cannot be
    // checked here.
    ExpectTheArchiveWithDigests(out.File("zip.zip"), dir_.File("product.zip"));
    carried_zip_ = ReadFile(out.File("zip.zip"));
  }

  // Keeps its former value when extraction fails, because the ASSERT above leaves the function
  // before the assignment. It differs from product.zip by the digests build adds, so expected form
  // data and sizes have to be made from this copy.
  Bytes carried_zip_;  // the archive the last ExpectCarriesThePayload found

  TempDir dir_;
};

}  // namespace

TEST_F(FspackSetup, AttachCarriesTheFormDataAfterTheSections) {
  Bytes stub = ReadFile(dir_.File("stub.exe"));
  Bytes program = MinimalPe();
  // The comparison on the next line walks the full length of the program and needs the stub to be
  // at least that long, so a shorter stub has to stop the test here.
  ASSERT_GT(stub.size(), program.size());
  EXPECT_TRUE(std::equal(program.begin(), program.end(), stub.begin()));
  EXPECT_EQ(CarriedData(dir_.File("stub.exe")), StubForm().Write());
  // Attaching to a program that already carries data replaces that data.
  StubForm other;
  other.zip_label = "archive";
  WriteFile(dir_.File("other.bin"), other.Write());
  ASSERT_EQ(Fspack({"attach", dir_.File("stub.exe"), dir_.File("other.bin"), "-o", dir_.File("stub2.exe")}).code, 0);
  // The stub was itself the input this time. The image must again be the plain program, and the
  // carried data must be the new form alone, which fails if the second attach had put its data
  // behind the first.
  Bytes stub2 = ReadFile(dir_.File("stub2.exe"));
  EXPECT_TRUE(std::equal(program.begin(), program.end(), stub2.begin()));
  EXPECT_EQ(CarriedData(dir_.File("stub2.exe")), other.Write());
}

TEST_F(FspackSetup, BuildRewritesOnlyTheThreeFileSources) {
  Result r = Build(dir_.File("stub.exe"), dir_.File("setup.exe"));
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectCarriesThePayload(dir_.File("setup.exe"));
  WriteFile(dir_.File("carried.zip"), carried_zip_);
  StubForm expected;
  // The expected form is written by the component from the same files, so equality covers the
  // bytes of the three sources and also that the caption, the nested parts, the binary picture and
  // fs_readme came through build untouched.
  expected.payload = {{"fs_zipdll", dir_.File("zipdll.dll")},
                      {"fs_unzdll", dir_.File("unzdll.dll")},
                      {"fs_zip", dir_.File("carried.zip")}};
  EXPECT_EQ(CarriedData(dir_.File("setup.exe")), expected.Write());
  Bytes setup = ReadFile(dir_.File("setup.exe"));
  Bytes program = MinimalPe();
  EXPECT_TRUE(std::equal(program.begin(), program.end(), setup.begin()));
  // A finished setup program works as a stub too: its payload is replaced.
  WriteFile(dir_.File("product.zip"), ZipOf({{"KIV Quindex.exe", Random(1000, 9)}, {"uninstall.exe", {}}}));
  ASSERT_EQ(Build(dir_.File("setup.exe"), dir_.File("setup2.exe")).code, 0);
  ExpectCarriesThePayload(dir_.File("setup2.exe"));
}

TEST_F(FspackSetup, BuildCarriesTheVersionAndPublisherItIsGivenOrTheProductsOwn) {
  const struct {
    std::vector<std::string> options;
    const char* version;
    const char* publisher;
  } cases[] = {
      {{}, "2.0", "KIV Soft"},
      {{"--version", "2.1"}, "2.1", "KIV Soft"},
      {{"--publisher", "Contoso Ltd."}, "2.0", "Contoso Ltd."},
      {{"--version", "3.0.17", "--publisher", "Contoso Ltd."}, "3.0.17", "Contoso Ltd."},
  };
  for (const auto& c : cases) {
    // The command line is complete without the options; the next line appends those of the case.
    // The four cases give neither option, one of them, the other, and both, which shows that
    // setting one leaves the other at the product's own value.
    std::vector<std::string> args = {"build", "--stub", dir_.File("stub.exe"), "--zipdll", dir_.File("zipdll.dll"),
                                     "--unzdll", dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"),
                                     "-o", dir_.File("setup.exe")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = Fspack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    TFileStream setup(dir_.File("setup.exe"), FileMode::OpenRead);
    setupdata::Layout layout = setupdata::ReadSetupLayout(setup, "setup.exe");
    EXPECT_EQ(layout.release.version, c.version);
    EXPECT_EQ(layout.release.publisher, c.publisher);
    ExpectCarriesThePayload(dir_.File("setup.exe"));
  }
  // A stub carries the product's own.
  TFileStream stub(dir_.File("stub.exe"), FileMode::OpenRead);
  EXPECT_EQ(setupdata::ReadSetupLayout(stub, "stub.exe").release.version, "2.0");

  // A version needs at least two numbers, so 2 alone is refused, and the third may not exceed
  // 65535, which 70000 does. A publisher may not be empty or hold a tab. Each row has the option,
  // its value and a part of the expected message.
  for (const auto& [option, value, says] :
       {std::tuple{"--version", "2", "the version \"2\" is not X.Y or X.Y.Z"},
        std::tuple{"--version", "2.0.70000", "Z at most 65535"},
        std::tuple{"--publisher", "", "the publisher is empty"},
        std::tuple{"--publisher", "KIV\tSoft", "without control characters"}}) {
    // Clears the output before each case, so that the existence check below speaks about this case
    // and not about an earlier one that was wrongly accepted.
    std::remove(dir_.File("bad.exe").c_str());
    Result r = Fspack({"build", "--stub", dir_.File("stub.exe"), "--zipdll", dir_.File("zipdll.dll"), "--unzdll",
                       dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", dir_.File("bad.exe"),
                       option, value});
    EXPECT_EQ(r.code, fspack::kExitFailure) << value;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bad.exe"))) << value;
  }
}

TEST_F(FspackSetup, BuildCarriesAnEntryOverEightMegabytesInBlocksThatUnzipReads) {
  // The limit itself still counts as small: kSplitAboveBytes gives an archive without blocks, one
  // byte more gives three. The last case, 9 times 1048576 or 9437184 bytes, also gives three.
  const struct {
    size_t size;
    size_t blocks;  // 0: carried as given
  } cases[] = {{fspack::kSplitAboveBytes, 0}, {fspack::kSplitAboveBytes + 1, 3}, {9u << 20, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    Bytes big = TextLike(c.size, 5);
    WriteFile(dir_.File("large.zip"), ZipOf({{"KIV Quindex.exe", Random(50000, 3)}, {"big.dat", big},
                                              {"uninstall.exe", TextLike(3000, 4)}}));
    Result r = Build(dir_.File("stub.exe"), dir_.File("large.exe"), dir_.File("large.zip"));
    ASSERT_EQ(r.code, 0) << r.err;
    TempDir out;
    ASSERT_EQ(Fspack({"extract", dir_.File("large.exe"), out.Path()}).code, 0);
    std::string carried = out.File("zip.zip");
    // An unsplit archive can go through the strict comparison. A split one cannot, because its
    // compressed data differs and the directory therefore need not start at the same offset, so
    // its entries are checked one by one below.
    if (c.blocks == 0) {
      ExpectTheArchiveWithDigests(carried, dir_.File("large.zip"));
      continue;
    }
    EXPECT_EQ(0, std::system(("unzip -tq '" + carried + "' >/dev/null").c_str()));
    zipdisk::ArchiveFile file(carried), given(dir_.File("large.zip"));
    ZipReader reader(file), original(given);
    ASSERT_EQ(3u, reader.Entries().size());
    for (size_t i = 0; i < 3; ++i) {
      const ZipEntry &e = reader.Entries()[i], &o = original.Entries()[i];
      EXPECT_EQ(o.name, e.name);
      EXPECT_EQ(o.crc32, e.crc32);
      // Parse gives a count of zero for an entry without a block table, so one expression covers
      // the split entry and its two neighbours.
      EXPECT_EQ(e.name == "big.dat" ? c.blocks : 0u, blocktable::Parse(e).Count()) << e.name;
      // The other entries are copied as they were compressed.
      if (e.name != "big.dat") {
        Bytes a = ReadFile(carried), b = ReadFile(dir_.File("large.zip"));
        // Each side uses its own offset. The entry after big.dat may start elsewhere once big.dat
        // has been compressed again in blocks, while its compressed bytes must still be the same.
        EXPECT_TRUE(std::equal(a.begin() + e.data_offset, a.begin() + e.data_offset + e.compressed_size,
                               b.begin() + o.data_offset, b.begin() + o.data_offset + o.compressed_size));
      }
    }
    // Goes the whole way with the component's own extraction, so the blocks must join up to
    // exactly the original bytes and not merely satisfy unzip.
    TempDir installed;
    zipdisk::ExtractArchiveFile(carried, installed.Path(), ExtractOptions());
    EXPECT_EQ(ReadFile(installed.File("big.dat")), big);
  }
  // Only the setup programs are left beside them, no copy of the archive.
  for (const std::string& name : dir_.Entries()) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
}

// The CRC-32 of a file's bytes as fspack list shows it.
std::string FileCrcText(const std::string& path) {
  Bytes b = ReadFile(path);
  // Eight hex digits and the closing NUL. The format pads with zeros and uses lower case, so a
  // checksum of 0x1A2B reads 00001a2b, as in the listing.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", unsigned(crc32(0, b.data(), uInt(b.size()))));
  return text;
}

TEST_F(FspackSetup, ListShowsEachFileSource) {
  ASSERT_EQ(Build(dir_.File("stub.exe"), dir_.File("setup.exe")).code, 0);
  ExpectCarriesThePayload(dir_.File("setup.exe"));
  WriteFile(dir_.File("carried.zip"), carried_zip_);
  Result r = Fspack({"list", dir_.File("setup.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    // Splitting at white space works because no cell of the listing contains a space. An empty
    // cell would shift the row, so missing values appear as dashes.
    rows.emplace_back(std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>());
  }
  TMemoryStream zipdll_content, zip_content;
  {
    TFileStream f(dir_.File("zipdll.dll"), FileMode::OpenRead);
    WriteFileData(f, f.Size(), zipdll_content, true);
  }
  using Row = std::vector<std::string>;
  // One heading and four sources. It has to be an ASSERT, since the lines below index the rows
  // directly.
  ASSERT_EQ(rows.size(), 5u) << r.out;
  EXPECT_EQ(rows[0], (Row{"name", "Compress", "Store", "Extension", "stored", "original", "CRC-32"}));
  EXPECT_EQ(rows[1], (Row{"fs_zipdll", "True", "True", ".dll", std::to_string(zipdll_content.Size()), "100000",
                          FileCrcText(dir_.File("zipdll.dll"))}));
  EXPECT_EQ(rows[2][0], "fs_unzdll");
  EXPECT_EQ(rows[2][5], "70000");
  const size_t zip_size = carried_zip_.size();
  // Uncompressed content is stored with four bytes in front of the file's own, so an archive of
  // 1000 bytes would be listed as 1004 stored and 1000 original. For the compressed library the
  // stored size is measured above by packing it again.
  EXPECT_EQ(rows[3], (Row{"fs_zip", "False", "True", ".zip", std::to_string(zip_size + 4), std::to_string(zip_size),
                          FileCrcText(dir_.File("carried.zip"))}));
  EXPECT_EQ(rows[4], (Row{"fs_readme", "False", "True", ".txt", "-", "-", "-"}));
}

namespace {

// Form data as a form compiler writes it, or a packer from before checksums:
// file sources that carry their FileData, with a recorded checksum only
// where one is given.
struct CarriedSource {
  const char* name;
  bool compress;
  std::string label;
  Bytes content;            // the FileData content as it is carried
  // Not owned: the number it points to has to live until FormCarrying returns. Null leaves the
  // FileCrc property out altogether, which differs from recording a zero.
  const uint32_t* crc;      // the FileCrc to record, or none
};

Bytes FormCarrying(const std::vector<CarriedSource>& sources) {
  TMemoryStream out;
  TWriter w(out);
  w.WriteSignature();
  w.BeginObject("TForm1", "Form1");
  w.EndList();
  for (const auto& s : sources) {
    w.BeginObject("TFileSource", s.name);
    w.WriteBoolean("Compress", s.compress);
    w.WriteString("DisplayLabel", s.label);
    w.WriteString("Extension", ".bin");
    w.WriteBoolean("Store", true);
    // The property is a signed integer. A checksum from 0x80000000 upwards becomes negative here
    // but keeps its 32 bits, so a reader that converts back to unsigned gets the same value.
    if (s.crc) w.WriteInteger("FileCrc", int32_t(*s.crc));
    w.WriteBinary("FileData", [&](TStream& d) { d.WriteBuffer(s.content.data(), s.content.size()); });
    w.EndList();
    w.EndList();
  }
  w.EndList();
  return out.Bytes();
}

// The FileData content of a file.
Bytes Content(const Bytes& file, bool compress) {
  TMemoryStream in(file), out;
  WriteFileData(in, int64_t(file.size()), out, compress);
  return out.Bytes();
}

uint32_t Crc(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

std::string CrcText(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", unsigned(crc));
  return text;
}

// The CRC-32 column of fspack list, by file source.
std::map<std::string, std::string> ListedCrcs(const std::string& setup) {
  Result r = Fspack({"list", setup});
  // An EXPECT, because ASSERT can be used only in functions that return nothing. If the command
  // fails, the map stays empty or short and the caller's comparison fails too.
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::string> crcs;
  std::istringstream lines(r.out);
  std::string header;
  std::getline(lines, header);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::vector<std::string> row{std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>()};
    // A row with another number of cells is passed over, so a malformed line shows up as a missing
    // name when the map is compared.
    if (row.size() == 7) crcs[row[0]] = row[6];
  }
  return crcs;
}

}  // namespace

TEST_F(FspackSetup, AttachRecordsTheChecksumOfEachFileItCarries) {
  Bytes library = TextLike(90000, 31), archive = Random(20000, 32);
  // Differs from the true checksum in one bit, so it can never be right by chance.
  const uint32_t wrong = Crc(archive) ^ 1;
  // Three states of one property: none recorded, a wrong one recorded, and content that cannot be
  // read, for which attach records nothing and the list shows a dash. The damaged content is made
  // with an explicit length, 4 bytes and 7 letters making 11, because it contains NUL bytes at
  // which a plain C string would end.
  Bytes form = FormCarrying({
      {"fs_zipdll", true, "zipdll", Content(library, true), nullptr},
      {"fs_zip", false, "zip", Content(archive, false), &wrong},  // a wrong one is replaced
      // Cut short: the program refuses it when it loads.
      {"fs_bad", false, "bad", FromText(std::string("\xe8\x03\x00\x00not all", 11)), nullptr},
  });
  WriteFile(dir_.File("carrying.bin"), form);
  Result r = Fspack({"attach", dir_.File("program.exe"), dir_.File("carrying.bin"), "-o", dir_.File("c.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ListedCrcs(dir_.File("c.exe")), (std::map<std::string, std::string>{
                                                {"fs_zipdll", CrcText(Crc(library))},
                                                {"fs_zip", CrcText(Crc(archive))},
                                                {"fs_bad", "-"}}));
  // What is carried is unchanged: the same content, read back by the component.
  Bytes carried = CarriedData(dir_.File("c.exe"));
  std::string text(carried.begin(), carried.end());
  Bytes packed = Content(library, true);
  // Searches the carried data for the packed bytes as one run, so attach may add the checksum
  // around them but may not pack them again.
  EXPECT_NE(text.find(std::string(packed.begin(), packed.end())), std::string::npos);
  EXPECT_NE(text.find("not all"), std::string::npos);
}

TEST_F(FspackSetup, OlderSetupsWithoutChecksumsStillListAndExtract) {
  Bytes library = TextLike(50000, 33), archive = Random(10000, 34);
  const uint32_t wrong = Crc(library) ^ 0x80000000u;
  // Puts the setup together by hand, because the attach command would record checksums. The order
  // is fixed: the image, BeginSetupData, the form, then FinishSetupData with the position that
  // BeginSetupData returned.
  auto program = [&](const Bytes& form) {
    TMemoryStream out;
    Bytes pe = MinimalPe();
    out.WriteBuffer(pe.data(), pe.size());
    int64_t header = setupdata::BeginSetupData(out, {"2.0", "KIV Soft"});
    out.WriteBuffer(form.data(), form.size());
    setupdata::FinishSetupData(out, header);
    return out.Bytes();
  };
  WriteFile(dir_.File("old.exe"), program(FormCarrying({{"fs_zipdll", true, "zipdll", Content(library, true), nullptr},
                                                         {"fs_zip", false, "zip", Content(archive, false), nullptr}})));
  EXPECT_EQ(ListedCrcs(dir_.File("old.exe")),
            (std::map<std::string, std::string>{{"fs_zipdll", "-"}, {"fs_zip", "-"}}));
  TempDir out;
  Result r = Fspack({"extract", dir_.File("old.exe"), out.Path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(out.File("zipdll.bin")), library);
  EXPECT_EQ(ReadFile(out.File("zip.bin")), archive);

  // A recorded checksum that does not fit what is carried: nothing comes out.
  WriteFile(dir_.File("wrong.exe"), program(FormCarrying({{"fs_zip", false, "zip", Content(archive, false), nullptr},
                                                           {"fs_zipdll", true, "zipdll", Content(library, true), &wrong}})));
  // A folder of its own, so that emptiness can be checked. The intact archive comes before the
  // library with the wrong checksum in the form, so extracting one source at a time without
  // checking the rest first would leave zip.bin here.
  TempDir none;
  r = Fspack({"extract", dir_.File("wrong.exe"), none.Path()});
  EXPECT_EQ(r.code, fspack::kExitFailure);
  EXPECT_NE(r.err.find(kDamaged), std::string::npos) << r.err;
  EXPECT_TRUE(none.Entries().empty());
}

TEST_F(FspackSetup, BadInputIsRefusedWithoutOutput) {
  ASSERT_EQ(Build(dir_.File("stub.exe"), dir_.File("setup.exe")).code, 0);
  WriteFile(dir_.File("notes.txt"), FromText("not a program at all, just a few words of text here"));
  StubForm no_zip;
  no_zip.with_zip = false;
  WriteFile(dir_.File("nozip.bin"), no_zip.Write());
  ASSERT_EQ(Fspack({"attach", dir_.File("program.exe"), dir_.File("nozip.bin"), "-o", dir_.File("nozip.exe")}).code, 0);
  Bytes flipped = ReadFile(dir_.File("setup.exe"));
  // Changes one bit and keeps the length, so only a check of the content can notice it. The cut
  // file below is the opposite case: its remaining bytes are right, but the last 1000 are gone.
  flipped[flipped.size() / 2] ^= 0x10;
  WriteFile(dir_.File("flipped.exe"), flipped);
  Bytes cut = ReadFile(dir_.File("setup.exe"));
  cut.resize(cut.size() - 1000);
  WriteFile(dir_.File("cut.exe"), cut);
  Bytes form = StubForm().Write();
  form.resize(form.size() - 3);
  WriteFile(dir_.File("cut.bin"), form);
  // Libraries the setup program could not load or call, and damaged export
  // tables (the directory at RVA 0x2000, the file's kMinimalDllExportsAt).
  auto library = [&](const std::string& name, Bytes bytes) {
    // Writes the file and returns its path, so that the paths below serve both in the command
    // lines and in the expected messages.
    WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  };
  // Overwrites a field with the lowest byte first, as PE files store numbers: 0x8664 in two bytes
  // becomes 64 86. The exports are taken by value and the DLL is made anew, so one damaged file
  // does not affect the next.
  auto patched = [](std::vector<std::string> exports, size_t at, uint32_t value, size_t bytes = 4) {
    Bytes b = MinimalDll(exports);
    for (size_t i = 0; i < bytes; ++i) b[at + i] = uint8_t(value >> (8 * i));
    return b;
  };
  const std::string empty = library("empty.dll", {});
  // The machine field is two bytes wide, hence the last argument; the usual four would overwrite
  // the field behind it too and damage more than the case is about.
  const std::string x64 = library("x64.dll", patched(kUnzDllExports, kMinimalPeMachineAt, 0x8664, 2));
  const std::string other = library("other.dll", MinimalDll({"SomethingElse"}));
  const std::string decorated = library("decorated.dll", MinimalDll({"GetZipDllVersion@0", "UnzDllExec@4"}));
  const std::string no_version = library("noversion.dll", MinimalDll({"ZipDllExec"}));
  // Offset 24 of the export directory is the number of names. Ordinals are 16-bit, so there can be
  // at most 65536 of them and 65537 names cannot be genuine. A reader that trusted the count would
  // run far beyond the small file.
  const std::string many_names = library("many.dll", patched(kUnzDllExports, kMinimalDllExportsAt + 24, 65537));
  // Offset 32 holds the address of the name table. 0x2000 + 0x1FC is 0x21FC, four bytes before the
  // section ends at 0x2200. The table of two names needs eight bytes, so its first entry fits and
  // its second does not.
  const std::string table_past_section =
      library("table.dll", patched(kUnzDllExports, kMinimalDllExportsAt + 32, 0x2000 + 0x1FC));
  const std::string directory_elsewhere = library("directory.dll", patched(kUnzDllExports, kMinimalPeExportEntryAt, 0x7000));
  // Behind the 40 bytes of the directory come two function addresses of four bytes, then the name
  // addresses. So 40 + 8 is the first name's address, and another 4 the second's, which the next
  // case uses.
  const std::string name_elsewhere = library("name.dll", patched(kUnzDllExports, kMinimalDllExportsAt + 40 + 8, 0x7000));
  // The second name in the last four bytes of the section, without its NUL.
  Bytes unended = patched(kUnzDllExports, kMinimalDllExportsAt + 40 + 8 + 4, 0x2000 + 0x200 - 4);
  // Fills the four bytes at the end with letters. The second name starts at 0x21FC and reaches
  // 0x2200 without a terminator, so reading it must stop at the section's end and not go on
  // looking for one.
  std::fill(unended.end() - 4, unended.end(), 'A');
  const std::string no_nul = library("unended.dll", unended);
  Bytes cut_dll = MinimalDll(kUnzDllExports);
  // The export directory is 40 bytes long and the file ends after 30 of them, in the middle of a
  // field. Here the headers are whole and the missing part is in the file itself.
  cut_dll.resize(kMinimalDllExportsAt + 30);
  const std::string cut_library = library("cut.dll", cut_dll);
  const std::string zipdll = dir_.File("zipdll.dll"), unzdll = dir_.File("unzdll.dll");
  auto build_with = [&](const std::string& zip_library, const std::string& unzip_library) {
    return std::vector<std::string>{"build", "--stub", dir_.File("stub.exe"), "--zipdll", zip_library, "--unzdll",
                                    unzip_library, "--zip", dir_.File("product.zip"), "-o", dir_.File("out.exe")};
  };
  const std::string must_zip = "; --zipdll must be zipdll.dll, the zip component's archive library\n";
  const std::string must_unz = "; --unzdll must be unzdll.dll, the zip component's extraction library\n";
  // Appended to a library's path in the expected messages. The damaged tables are all given as
  // --unzdll, which is why the hint for that option is built in.
  const std::string damaged_exports = " is a damaged DLL (its export table lies outside the file's sections)" + must_unz;

  const std::string out = dir_.File("out.exe");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // the error output contains this
  } cases[] = {
      {"missing payload file", {"build", "--stub", dir_.File("stub.exe"), "--zipdll", dir_.File("zipdll.dll"),
                                "--unzdll", dir_.File("unzdll.dll"), "--zip", dir_.File("gone.zip"), "-o", out},
       "fspack build: --zip " + dir_.File("gone.zip") + ": no such file\n"},
      {"missing library", {"build", "--stub", dir_.File("stub.exe"), "--zipdll", dir_.File("gone.dll"),
                           "--unzdll", dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", out},
       "fspack build: --zipdll " + dir_.File("gone.dll") + ": no such file\n"},
      {"missing stub", {"build", "--stub", dir_.File("gone.exe"), "--zipdll", dir_.File("zipdll.dll"), "--unzdll",
                        dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", out},
       dir_.File("gone.exe")},
      {"stub is text", {"build", "--stub", dir_.File("notes.txt"), "--zipdll", dir_.File("zipdll.dll"), "--unzdll",
                        dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", out},
       dir_.File("notes.txt") + " is not a KIV Quindex setup program (it is not a Windows program)."},
      {"stub without data", {"build", "--stub", dir_.File("program.exe"), "--zipdll", dir_.File("zipdll.dll"),
                             "--unzdll", dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", out},
       dir_.File("program.exe") + " is not a KIV Quindex setup program (it carries no setup data)."},
      {"stub without fs_zip", {"build", "--stub", dir_.File("nozip.exe"), "--zipdll", dir_.File("zipdll.dll"),
                               "--unzdll", dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", out},
       dir_.File("nozip.exe") + ": it has no file source fs_zip, so it is not a setup stub"},
      {"damaged stub", {"build", "--stub", dir_.File("flipped.exe"), "--zipdll", dir_.File("zipdll.dll"), "--unzdll",
                        dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", out},
       dir_.File("flipped.exe") + ": " + kDamaged},
      {"attach form data cut off", {"attach", dir_.File("program.exe"), dir_.File("cut.bin"), "-o", out},
       dir_.File("cut.bin") + ": Stream read error"},
      {"attach to text", {"attach", dir_.File("notes.txt"), dir_.File("form.bin"), "-o", out},
       "is not a KIV Quindex setup program (it is not a Windows program)."},
      {"attach text as form data", {"attach", dir_.File("program.exe"), dir_.File("notes.txt"), "-o", out},
       dir_.File("notes.txt") + ": Invalid stream format"},
      {"list a flipped byte", {"list", dir_.File("flipped.exe")}, kDamaged},
      {"list a cut-off file", {"list", dir_.File("cut.exe")}, kDamaged},
      {"list a program that is not ours", {"list", dir_.File("program.exe")}, "(it carries no setup data)."},
      {"extract a flipped byte", {"extract", dir_.File("flipped.exe"), dir_.Path()}, kDamaged},
      {"extract a cut-off file", {"extract", dir_.File("cut.exe"), dir_.Path()}, kDamaged},
      {"empty library", build_with(empty, unzdll), "fspack build: --zipdll " + empty + " is empty" + must_zip},
      {"text as a library", build_with(zipdll, dir_.File("notes.txt")),
       "fspack build: --unzdll " + dir_.File("notes.txt") + " is not a Windows DLL (it is not a PE image)" + must_unz},
      {"a program as a library", build_with(dir_.File("program.exe"), unzdll),
       "fspack build: --zipdll " + dir_.File("program.exe") + " is a Windows program, not a DLL" + must_zip},
      {"a 64-bit library", build_with(zipdll, x64),
       "fspack build: --unzdll " + x64 +
           " is a DLL for another processor (machine 0x8664); the setup program is 32-bit x86 code and loads x86 DLLs "
           "only" + must_unz},
      {"the libraries the wrong way round", build_with(unzdll, zipdll),
       "fspack build: --zipdll " + unzdll +
           " is unzdll.dll, the zip component's extraction library (it exports UnzDllExec, not ZipDllExec)" + must_zip},
      {"the archive library twice", build_with(zipdll, zipdll),
       "fspack build: --unzdll " + zipdll +
           " is zipdll.dll, the zip component's archive library (it exports ZipDllExec, not UnzDllExec)" + must_unz},
      {"another library", build_with(zipdll, other),
       "fspack build: --unzdll " + other + " does not export UnzDllExec or GetZipDllVersion" + must_unz},
      {"names decorated for __stdcall", build_with(zipdll, decorated),
       "fspack build: --unzdll " + decorated +
           " does not export UnzDllExec (only UnzDllExec@4) or GetZipDllVersion (only GetZipDllVersion@0)" + must_unz},
      {"no version function", build_with(no_version, unzdll),
       "fspack build: --zipdll " + no_version + " does not export GetZipDllVersion" + must_zip},
      {"more names than ordinals", build_with(zipdll, many_names), "fspack build: --unzdll " + many_names + damaged_exports},
      {"name table past its section", build_with(zipdll, table_past_section),
       "fspack build: --unzdll " + table_past_section + damaged_exports},
      {"export directory in no section", build_with(zipdll, directory_elsewhere),
       "fspack build: --unzdll " + directory_elsewhere + damaged_exports},
      {"a name in no section", build_with(zipdll, name_elsewhere),
       "fspack build: --unzdll " + name_elsewhere + damaged_exports},
      {"a name without its end", build_with(zipdll, no_nul), "fspack build: --unzdll " + no_nul + damaged_exports},
      {"a library cut off in its exports", build_with(zipdll, cut_library),
       "fspack build: --unzdll " + cut_library + damaged_exports},
  };
  // Taken after the last input has been written, since any file made later would count as output.
  // It also covers the extract cases, which are pointed at this very folder.
  std::vector<std::string> before = dir_.Entries();
  for (const auto& c : cases) {
    Result r = Fspack(c.args);
    EXPECT_EQ(r.code, fspack::kExitFailure) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // The message must also end its line, which the search above does not check for the cases
    // whose expected text has no newline.
    EXPECT_EQ(r.err.back(), '\n') << c.what;
    EXPECT_EQ(dir_.Entries(), before) << c.what << ": no output, no temporary file";
  }
}

TEST_F(FspackSetup, ExtractWritesOnlyPlainFileNames) {
  // Two labels climb out of or into a folder with slashes, one does so with a backslash, one has a
  // colon and one a control character. Backslash and colon are ordinary characters on Linux but
  // not on Windows, so the refusal cannot depend on the system fspack runs on.
  for (const char* label : {"../evil", "sub/zip", "a:b", "..\\evil", "tab\there"}) {
    StubForm hostile;
    hostile.zip_label = label;
    WriteFile(dir_.File("hostile.bin"), hostile.Write());
    ASSERT_EQ(Fspack({"attach", dir_.File("program.exe"), dir_.File("hostile.bin"), "-o", dir_.File("h.exe")}).code, 0);
    // Build takes these labels as they are; the refusal belongs to extract. The archive is the
    // last of the three sources, so the empty folder below means the names were checked before the
    // first file was written or the files were taken back.
    ASSERT_EQ(Build(dir_.File("h.exe"), dir_.File("hsetup.exe")).code, 0);
    TempDir out;
    Result r = Fspack({"extract", dir_.File("hsetup.exe"), out.Path()});
    EXPECT_EQ(r.code, fspack::kExitFailure) << label;
    EXPECT_NE(r.err.find("which is not a plain file name"), std::string::npos) << r.err;
    EXPECT_TRUE(out.Entries().empty()) << label << ": nothing written, not even the earlier files";
  }
  StubForm twice;
  // Both libraries now carry the label unzdll with the extension .dll. Without the check the
  // second would silently replace the first and extract would report success with a file missing.
  twice.zipdll_label = "unzdll";
  WriteFile(dir_.File("twice.bin"), twice.Write());
  ASSERT_EQ(Fspack({"attach", dir_.File("program.exe"), dir_.File("twice.bin"), "-o", dir_.File("t.exe")}).code, 0);
  ASSERT_EQ(Build(dir_.File("t.exe"), dir_.File("tsetup.exe")).code, 0);
  TempDir out;
  Result r = Fspack({"extract", dir_.File("tsetup.exe"), out.Path()});
  EXPECT_EQ(r.code, fspack::kExitFailure);
  EXPECT_NE(r.err.find("two file sources carry unzdll.dll"), std::string::npos) << r.err;
  EXPECT_TRUE(out.Entries().empty());
}

TEST_F(FspackSetup, ASignedSetupStillCarriesTheSameFiles) {
  ASSERT_EQ(Build(dir_.File("stub.exe"), dir_.File("setup.exe")).code, 0);
  // Anything appended after the carried data is ignored.
  Bytes appended = ReadFile(dir_.File("setup.exe"));
  Bytes tail = Random(4096, 11);
  appended.insert(appended.end(), tail.begin(), tail.end());
  WriteFile(dir_.File("appended.exe"), appended);
  ExpectCarriesThePayload(dir_.File("appended.exe"));

  // A real Authenticode signature with a throw-away certificate.
  auto run = [&](const std::string& command) {
    // The folder is changed in the child shell alone, so the test's own working folder stays as it
    // is. Output goes to command.log in the same folder, where it can be read after a failure.
    return std::system(("cd " + dir_.Path() + " && " + command + " >command.log 2>&1").c_str());
  };
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Throwaway -keyout key.pem -out cert.pem"),
            0)
      << "openssl is needed (scripts/install-deps.sh)";
  ASSERT_EQ(run("osslsigncode sign -certs cert.pem -key key.pem -in setup.exe -out signed.exe"), 0)
      << "osslsigncode is needed (scripts/install-deps.sh)";
  TFileStream signed_file(dir_.File("signed.exe"), FileMode::OpenRead);
  EXPECT_TRUE(setupdata::ReadImageLayout(signed_file, "signed.exe").signed_image);
  // The signature makes the file longer than the setup it came from, so the carried data no longer
  // ends where the file ends. The extraction on the next line must find it all the same.
  EXPECT_GT(signed_file.Size(), int64_t(ReadFile(dir_.File("setup.exe")).size()));
  ExpectCarriesThePayload(dir_.File("signed.exe"));
  // Building from a signed program would keep a certificate that no longer fits.
  Result r = Build(dir_.File("signed.exe"), dir_.File("resigned.exe"));
  EXPECT_EQ(r.code, fspack::kExitFailure);
  EXPECT_NE(r.err.find("is signed"), std::string::npos) << r.err;
  EXPECT_FALSE(files::Exists(dir_.File("resigned.exe")));
}

TEST_F(FspackSetup, ExtractMakesTheFolderItIsGiven) {
  ASSERT_EQ(Build(dir_.File("stub.exe"), dir_.File("setup.exe")).code, 0);
  const std::string deep = dir_.File("new") + "/and/deeper";
  Result r = Fspack({"extract", dir_.File("setup.exe"), deep});
  ASSERT_EQ(r.code, 0) << r.err;
  // One path per line, in the order of the sources in the form and not in alphabetical order.
  EXPECT_EQ(r.out, deep + "/zipdll.dll\n" + deep + "/unzdll.dll\n" + deep + "/zip.zip\n");
  ExpectTheArchiveWithDigests(deep + "/zip.zip", dir_.File("product.zip"));

  // A failure takes back the folders it made, and only those.
  Bytes flipped = ReadFile(dir_.File("setup.exe"));
  flipped[flipped.size() / 2] ^= 0x10;
  WriteFile(dir_.File("flipped.exe"), flipped);
  // The folder new exists from the successful run above, while other and folder below it do not.
  // The failed run must remove the two it made and stop at new.
  r = Fspack({"extract", dir_.File("flipped.exe"), dir_.File("new") + "/other/folder"});
  EXPECT_EQ(r.code, fspack::kExitFailure);
  EXPECT_FALSE(files::FolderExists(dir_.File("new") + "/other"));
  EXPECT_TRUE(files::FolderExists(dir_.File("new")));

  WriteFile(dir_.File("plain"), FromText("a file, not a folder"));
  for (const std::string& dir : {dir_.File("plain"), dir_.File("plain") + "/sub"}) {
    r = Fspack({"extract", dir_.File("setup.exe"), dir});
    EXPECT_EQ(r.code, fspack::kExitFailure) << dir;
    // Searching backwards from position 0 matches only at the start, so this means the message
    // begins with the text. What follows is the reason, which is left open here.
    EXPECT_EQ(r.err.rfind("fspack extract: Cannot create folder \"" + dir + "\". ", 0), 0u) << r.err;
  }
  EXPECT_EQ(ReadFile(dir_.File("plain")), FromText("a file, not a folder"));
}

TEST_F(FspackSetup, FailuresNameTheFileAskedForNeverAnUnfinishedCopy) {
  ASSERT_EQ(Build(dir_.File("stub.exe"), dir_.File("setup.exe")).code, 0);
  const std::string gone = dir_.File("gone") + "/out.exe";
  TempDir blocked;
  // The archive is written after the two libraries, so this obstacle is met when they are already
  // done. The final check of this folder shows that they are removed again.
  ASSERT_TRUE(std::filesystem::create_directory(blocked.File("zip.zip")));  // a folder where a file should go
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string names;  // the file the message must name
  } cases[] = {
      {"compress into a missing folder", {"compress", dir_.File("zipdll.dll"), gone}, gone},
      {"decompress into a missing folder", {"decompress", dir_.File("zipdll.dll"), gone}, gone},
      {"attach into a missing folder", {"attach", dir_.File("program.exe"), dir_.File("form.bin"), "-o", gone}, gone},
      {"build into a missing folder",
       {"build", "--stub", dir_.File("stub.exe"), "--zipdll", dir_.File("zipdll.dll"), "--unzdll",
        dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", gone},
       gone},
      {"extract over a folder", {"extract", dir_.File("setup.exe"), blocked.Path()}, blocked.File("zip.zip")},
  };
  std::vector<std::string> before = dir_.Entries();
  for (const auto& c : cases) {
    Result r = Fspack(c.args);
    EXPECT_EQ(r.code, fspack::kExitFailure) << c.what;
    // The name must stand in quotes exactly as it was given. The line below it rules out that the
    // message speaks of the .part file, which the user never asked for.
    EXPECT_NE(r.err.find("\"" + c.names + "\""), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(dir_.Entries(), before) << c.what;
  }
  EXPECT_EQ(blocked.Entries(), std::vector<std::string>{"zip.zip"});

  // A write that fails: files may grow no larger than a few kilobytes here.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Without this the signal sent for exceeding the limit would end the whole test process.
  // Ignored, it lets the write fail with an ordinary error that the command can report.
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers only the soft limit. The hard one stays, so that an ordinary user may raise the soft
  // limit again afterwards. The packed library has to be larger than these 4096 bytes for the
  // write to fail.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result packed = Fspack({"compress", dir_.File("zipdll.dll"), dir_.File("big.out")});
  // Limit and signal are restored before the first check, as both hold for the whole process and
  // would disturb later tests and any report written to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(packed.code, fspack::kExitFailure);
  EXPECT_EQ(packed.err.rfind("fspack compress: Cannot write file \"" + dir_.File("big.out") + "\". ", 0), 0u)
      << packed.err;
  EXPECT_EQ(dir_.Entries(), before);
}

// What is at path, links followed: 'f' a regular file, 'd' a folder, 'p' a
// FIFO, 'c' a character device, '-' nothing.
char KindAt(const std::string& path) {
  struct stat st;
  // stat looks through links, so a link to a folder gives d and a link that leads nowhere gives a
  // dash like a missing file.
  if (stat(path.c_str(), &st) != 0) return '-';
  return S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISFIFO(st.st_mode) ? 'p' : S_ISCHR(st.st_mode) ? 'c' : '?';
}

TEST_F(FspackSetup, BuildWritesOverARegularFileOrNothingElse) {
  TempDir places;
  ASSERT_TRUE(std::filesystem::create_directory(places.File("folder")));
  // Opening a FIFO for writing waits until somebody reads it. A build that simply opened its
  // output would hang here instead of failing, so it has to look at what is there first.
  ASSERT_EQ(mkfifo(places.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(places.File("folder"), places.File("to-folder"));
  // Never /dev/null itself: a packer that replaced it would break the machine.
  std::filesystem::create_symlink("/dev/null", places.File("to-null"));
  struct Case {
    std::string output;
    char kind;
    const char* reason;
  };
  std::vector<Case> cases = {
      {places.File("folder"), 'd', "A folder is in its place"},
      {places.File("fifo"), 'p', "A FIFO (named pipe) is in its place"},
      {places.File("to-folder"), 'd', "A symbolic link to a folder is in its place"},
      {places.File("to-null"), 'c', "A symbolic link to a device is in its place"},
  };
  // A device node of its own, where this user may make one (root may).
  if (mknod(places.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    cases.push_back({places.File("null"), 'c', "A device is in its place"});
  const std::vector<std::string> before = places.Entries();
  for (const Case& c : cases) {
    Result r = Build(dir_.File("stub.exe"), c.output);
    EXPECT_EQ(r.code, fspack::kExitFailure) << c.output;
    // The complete message is compared, with no system error text: the reason names the kind of
    // thing found, and for a link also what it leads to.
    EXPECT_EQ(r.err, "fspack build: Cannot create file \"" + c.output + "\". " + c.reason + "\n");
    EXPECT_EQ(KindAt(c.output), c.kind) << c.output << ": left as it was";
    EXPECT_EQ(places.Entries(), before) << c.output << ": no temporary file beside it";
  }
  // This folder is the target in two cases, directly and through the link. It must have received
  // nothing in either.
  EXPECT_TRUE(std::filesystem::is_empty(places.File("folder")));

  // A missing output is made, an existing file replaced.
  for (int pass = 0; pass < 2; ++pass) {
    Result r = Build(dir_.File("stub.exe"), places.File("setup.exe"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(KindAt(places.File("setup.exe")), 'f');
    ExpectCarriesThePayload(places.File("setup.exe"));
  }
}

TEST_F(FspackSetup, BuildRefusesAnArchiveTheSetupCouldNotExtract) {
  const Bytes good = ReadFile(dir_.File("product.zip"));
  // The record that ends a zip archive takes 22 bytes when there is no comment. Cutting 30 removes
  // it whole, and without it the file cannot be recognised as an archive, hence the same message
  // as for the text file.
  Bytes truncated(good.begin(), good.end() - 30);
  Bytes damaged = ZipOf({{"KIV Quindex.exe", TextLike(20000, 5)}, {"uninstall.exe", TextLike(100, 6)}});
  // The entry starts with a header of 30 bytes and its 15-byte name, so offset 200 lies well
  // behind them. The directory stays readable and only unpacking the entry reveals the damage.
  damaged[200] ^= 0x55;  // inside the first entry's deflated data
  const std::string setup = dir_.File("setup.exe");
  const std::string bad = dir_.File("bad.zip");
  // The case without the program has UNINSTALL.EXE in capitals and is refused for the missing
  // program alone, so the required names are matched without regard to case.
  struct Case {
    const char* what;
    Bytes archive;
    std::string message;  // after "fspack build: "
  } cases[] = {
      {"a text file", FromText("release notes, not an archive"), bad + " is not a zip archive"},
      {"a truncated archive", truncated, bad + " is not a zip archive"},
      {"a damaged entry", damaged, bad + ": Zip entry \"KIV Quindex.exe\" is damaged"},
      {"no uninstaller", ZipOf({{"KIV Quindex.exe", Random(100, 7)}, {"readme.txt", {}}}),
       bad + " has no \"uninstall.exe\", which the installed product's registration relies on"},
      {"no program", ZipOf({{"UNINSTALL.EXE", Random(100, 8)}}),
       bad + " has no \"KIV Quindex.exe\", which the installed product's registration relies on"},
      // Setup would install these flat: the packer refuses them (setup does not).
      {"a file in a folder", FromText(installrule::ArchiveOf({"KIV Quindex.exe", "uninstall.exe", "docs/guide.txt"})),
       bad + ": Zip entry \"docs/guide.txt\" is in a folder; setup installs a product's files into one folder, so "
             "the archive's entries carry no folder names"},
      {"a folder entry", FromText(installrule::ArchiveOf({"docs/", "KIV Quindex.exe", "uninstall.exe"})),
       bad + ": Zip entry \"docs/\" is in a folder; setup installs a product's files into one folder, so "
             "the archive's entries carry no folder names"},
  };
  for (const auto& c : cases) {
    WriteFile(bad, c.archive);
    // Taken after bad.zip has been written anew for this case, so that the list differs afterwards
    // only if build left something behind.
    std::vector<std::string> before = dir_.Entries();
    Result r = Build(dir_.File("stub.exe"), setup, bad);
    EXPECT_EQ(r.code, fspack::kExitFailure) << c.what;
    EXPECT_EQ(r.err, "fspack build: " + c.message + "\n") << c.what;
    EXPECT_EQ(dir_.Entries(), before) << c.what << ": no output, no temporary file";
  }

  // The rule setup applies before it installs (tests/zip/install_rule_cases.h),
  // the same verdict and message here.
  for (const installrule::Case& c : installrule::Cases()) {
    WriteFile(bad, FromText(installrule::ArchiveOf(c)));
    std::vector<std::string> before = dir_.Entries();
    Result r = Build(dir_.File("stub.exe"), setup, bad);
    // An empty refusal marks an archive that setup accepts. Build must then also succeed without a
    // word on the error stream.
    if (c.refusal.empty()) {
      EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_TRUE(files::Exists(setup)) << c.what;
      // Removed so that the existence check in the next accepted case proves that its own build
      // made the file.
      std::filesystem::remove(setup);
    } else {
      EXPECT_EQ(r.code, fspack::kExitFailure) << c.what;
      EXPECT_EQ(r.err, "fspack build: " + bad + ": " + c.refusal + "\n") << c.what;
      EXPECT_EQ(dir_.Entries(), before) << c.what << ": no output, no temporary file";
    }
  }
  // The counterpart to the refusals: the fixture's unchanged archive must still build, and without
  // any message.
  Result r = Build(dir_.File("stub.exe"), dir_.File("setup2.exe"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

// The digests go into any archive the packer takes: one with comments, an
// empty entry and other extra fields, and a stale digest of ours;
// Info-ZIP's unzip still reads it, and what it extracts is unchanged.
TEST_F(FspackSetup, BuildCarriesEachEntrysDigestInAnArchiveAnyUnzipStillReads) {
  const std::string made = dir_.File("odd.zip");
  // The script is passed to the shell in double quotes, so it may contain only single quotes and
  // no dollar signs or backquotes. Doubled backslashes reach Python as single ones. Its first
  // extra field announces 33 bytes, one and then 32 of 0x55, which is the old digest; the second
  // is a foreign field of two bytes.
  const std::string script =
      "import struct, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "z.comment = b'the archive comment'\n"
      "for name, data in (('KIV Quindex.exe', b'MZ' * 5000), ('uninstall.exe', b'un' * 700), ('empty.txt', b'')):\n"
      "    i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)); i.compress_type = zipfile.ZIP_DEFLATED\n"
      "    i.comment = ('about ' + name).encode()\n"
      "    i.extra = struct.pack('<HHB', 0x4451, 33, 1) + b'\\x55' * 32 + struct.pack('<HH', 0xCAFE, 2) + b'ok'\n"
      "    z.writestr(i, data)\n"
      "z.close()\n";
  ASSERT_EQ(std::system(("python3 -c \"" + script + "\" '" + made + "'").c_str()), 0);
  Result r = Build(dir_.File("stub.exe"), dir_.File("setup.exe"), made);
  ASSERT_EQ(r.code, 0) << r.err;
  TempDir out;
  ASSERT_EQ(Fspack({"extract", dir_.File("setup.exe"), out.Path()}).code, 0);
  // Each digest has to match the entry's real content, so the 32 planted bytes must have been
  // replaced and not kept or read first. The comparison also covers the empty entry.
  ExpectTheArchiveWithDigests(out.File("zip.zip"), made);
  EXPECT_EQ(std::system(("unzip -tq '" + out.File("zip.zip") + "' >/dev/null").c_str()), 0);
  // The archive comment stands at the very end, behind the directory that build rewrites, so it is
  // lost if only the entries and the directory are copied.
  EXPECT_EQ(std::system(("unzip -z '" + out.File("zip.zip") + "' | grep -q 'the archive comment'").c_str()), 0);
}

namespace {

// A table of a Windows Installer package as Debian's msiinfo exports it:
// one row per line, fields split at tabs, without the three lines of
// column names, types and the table's key.
std::vector<std::vector<std::string>> MsiTable(const std::string& msi, const std::string& table) {
  std::string command = "msiinfo export '" + msi + "' " + table + " 2>/dev/null";
  std::vector<std::vector<std::string>> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return rows;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // pclose gives the command's exit status, so a table that cannot be exported fails the test
  // here, even though the error text itself is discarded by the redirection.
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::istringstream lines(text);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n < 3) continue;
    // Starts with one empty field and adds another at each tab, so empty cells keep their place:
    // a, tab, tab, b gives three fields. The tests pick columns by number and depend on this.
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == '\t') fields.emplace_back();
      else fields.back() += c;
    }
    rows.push_back(fields);
  }
  return rows;
}

std::map<std::string, std::string> MsiProperties(const std::string& msi) {
  std::map<std::string, std::string> properties;
  for (const auto& row : MsiTable(msi, "Property"))
    if (row.size() >= 2) properties[row[0]] = row[1];
  return properties;
}

}  // namespace

TEST_F(FspackSetup, MsiPackagesTheCarriedFilesEachItsOwnComponentForTheSetupsVersion) {
  if (std::system("command -v wixl >/dev/null && command -v msiinfo >/dev/null") != 0)
    GTEST_SKIP() << "wixl and msiinfo (Debian's wixl and msitools) are not installed";
  ASSERT_EQ(Build(dir_.File("stub.exe"), dir_.File("setup.exe")).code, 0);
  Result r = Fspack({"msi", dir_.File("setup.exe"), "--out", dir_.File("kiv.msi")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, dir_.File("kiv.msi") + "\n");
  const std::string msi = dir_.File("kiv.msi");

  // The tables the package relies on are there.
  for (const char* table : {"File", "Component", "FeatureComponents", "Registry", "Shortcut", "Upgrade",
                            "LaunchCondition", "Property", "Media", "Directory"})
    EXPECT_FALSE(MsiTable(msi, table).empty()) << table;

  // Every installed file is a component of its own, the file its key path.
  std::map<std::string, std::string> file_of;  // component -> file id
  std::map<std::string, std::string> name_of;  // file id -> file name
  for (const auto& row : MsiTable(msi, "File")) {
    ASSERT_GE(row.size(), 3u);
    // emplace reports false if the component was already there, which means that two files share
    // it. The columns used are the file's id, its component and its name.
    EXPECT_TRUE(file_of.emplace(row[1], row[0]).second) << "a component of one file: " << row[1];
    name_of[row[0]] = row[2];
  }
  std::set<std::string> names;
  for (const auto& [id, name] : name_of) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"KIV Quindex.exe", "uninstall.exe", "zipdll.dll", "unzdll.dll"}));
  std::map<std::string, std::string> component_guids;
  for (const auto& row : MsiTable(msi, "Component")) {
    ASSERT_GE(row.size(), 6u);
    // Components that hold no file, such as those for registry values or shortcuts, are passed
    // over. Columns 1, 2 and 5 are the component's GUID, its folder and its key path.
    if (!file_of.count(row[0])) continue;
    EXPECT_EQ(row[5], file_of[row[0]]) << "the key path of " << row[0];
    EXPECT_EQ(row[2], "INSTALLDIR");
    component_guids[name_of[file_of[row[0]]]] = row[1];
  }
  EXPECT_EQ(component_guids.size(), 4u);

  std::map<std::string, std::string> p = MsiProperties(msi);
  EXPECT_EQ(p["ALLUSERS"], "1") << "per machine";
  EXPECT_EQ(p["REBOOT"], "ReallySuppress");
  EXPECT_EQ(p["ProductName"], "KIV Quindex");
  EXPECT_EQ(p["ProductVersion"], "2.0");
  EXPECT_EQ(p["Manufacturer"], "KIV Soft");
  EXPECT_EQ(p["UpgradeCode"], fspack::ProductUpgradeCode());
  // The product code is computed from the upgrade code and the version, so packaging the same
  // version again gives the same code. For 2.1 the test below expects a different one.
  EXPECT_EQ(p["ProductCode"], fspack::ProductCodeOf(fspack::ProductUpgradeCode(), "2.0"));

  std::set<std::string> registry;
  for (const auto& row : MsiTable(msi, "Registry"))
    if (row.size() >= 5) registry.insert(row[1] + "|" + row[2] + "|" + row[3] + "|" + row[4]);
  std::string exe;
  // Windows Installer replaces [#id] with the installed path of that file when it writes the
  // value. The id is looked up by name, since it is the package's own choice.
  for (const auto& [id, name] : name_of)
    if (name == "KIV Quindex.exe") exe = "[#" + id + "]";
  // Written as root, key, name and value. Root 0 is HKEY_CLASSES_ROOT and 2 is HKEY_LOCAL_MACHINE,
  // and an empty name is the key's default value. These must be present; further values in the
  // table do not fail the test, unlike the shortcuts below, which are compared as a complete set.
  for (const std::string& value :
       {"2|Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe||" + exe,
        std::string("2|Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe|Path|[INSTALLDIR]"),
        std::string("0|.kiv||KIV file"), std::string("0|KIV file||KIV Quindex"),
        "0|KIV file\\Shell\\Open\\command||\"" + exe + "\" \"%1\"", "0|KIV file\\DefaultIcon||" + exe + ",1",
        std::string("2|SOFTWARE\\KIV Quindex|InstalledVersion|2.0"),
        std::string("2|SOFTWARE\\KIV Quindex|PackageProductCode|[ProductCode]")})
    EXPECT_TRUE(registry.count(value)) << value;
  std::set<std::string> shortcuts;
  for (const auto& row : MsiTable(msi, "Shortcut"))
    if (row.size() >= 5) shortcuts.insert(row[1] + "|" + row[2] + "|" + row[4]);
  EXPECT_EQ(shortcuts, (std::set<std::string>{"ProgramMenuFolder|KIV Quindex|" + exe, "DesktopFolder|KIV Quindex|" + exe}));

  // Newer versions replace it; it does not replace a newer one; nor does it
  // install where setup.exe has.
  std::set<std::string> upgrades;
  for (const auto& row : MsiTable(msi, "Upgrade"))
    if (row.size() >= 7) upgrades.insert(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[6]);
  // The rows read as code, lowest version, highest version and the property that is set. Without a
  // lower bound and up to 2.0 means an older product to replace; from 2.0 without an upper bound
  // means a newer one is there.
  EXPECT_EQ(upgrades, (std::set<std::string>{p["UpgradeCode"] + "||2.0|WIX_UPGRADE_DETECTED",
                                             p["UpgradeCode"] + "|2.0||WIX_DOWNGRADE_DETECTED"}));
  std::map<std::string, std::string> conditions;
  for (const auto& row : MsiTable(msi, "LaunchCondition"))
    if (row.size() >= 2) conditions[row[0]] = row[1];
  // A condition missing from the table gives an empty text here, in which nothing can be found, so
  // the check fails with no need to test for the key first.
  EXPECT_NE(conditions["NOT WIX_DOWNGRADE_DETECTED"].find("A newer version of KIV Quindex is installed."),
            std::string::npos);
  EXPECT_NE(conditions["Installed OR NOT SETUPUNINSTALLER"].find(
                "KIV Quindex is installed by its setup program (setup.exe). This package does not install over it: "
                "remove it first, in Apps & features or with \"[SETUPFOLDER]\\UNINSTALL.EXE\" /S"),
            std::string::npos);

  // Another version: a new ProductCode, the same UpgradeCode and components.
  ASSERT_EQ(Fspack({"build", "--stub", dir_.File("stub.exe"), "--zipdll", dir_.File("zipdll.dll"), "--unzdll",
                    dir_.File("unzdll.dll"), "--zip", dir_.File("product.zip"), "-o", dir_.File("setup-2.1.exe"),
                    "--version", "2.1", "--publisher", "Contoso Ltd."})
                .code,
            0);
  ASSERT_EQ(Fspack({"msi", dir_.File("setup-2.1.exe"), "--out", dir_.File("kiv-2.1.msi")}).code, 0);
  std::map<std::string, std::string> p21 = MsiProperties(dir_.File("kiv-2.1.msi"));
  EXPECT_EQ(p21["ProductVersion"], "2.1");
  EXPECT_EQ(p21["Manufacturer"], "Contoso Ltd.");
  EXPECT_EQ(p21["UpgradeCode"], p["UpgradeCode"]);
  EXPECT_NE(p21["ProductCode"], p["ProductCode"]);
  std::map<std::string, std::string> guids21;
  std::map<std::string, std::string> files21;
  for (const auto& row : MsiTable(dir_.File("kiv-2.1.msi"), "File")) files21[row[1]] = row[2];
  for (const auto& row : MsiTable(dir_.File("kiv-2.1.msi"), "Component"))
    if (files21.count(row[0])) guids21[files21[row[0]]] = row[1];
  // Compares GUIDs by file name, not by the ids inside the packages. Windows Installer recognises
  // a component by its GUID, so these must depend neither on the version nor on the publisher,
  // both of which differ here.
  EXPECT_EQ(guids21, component_guids) << "a file keeps its component across versions";

  // An UpgradeCode of the publisher's, in any case and with or without braces.
  ASSERT_EQ(Fspack({"msi", dir_.File("setup.exe"), "--out", dir_.File("own.msi"), "--upgrade-code",
                    "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})
                .code,
            0);
  // The code was given in lower case without braces and has to be stored in capitals with braces,
  // the form Windows Installer requires.
  EXPECT_EQ(MsiProperties(dir_.File("own.msi"))["UpgradeCode"], "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

  // A missing option is a usage error, while a malformed GUID, a stub without a payload and a
  // missing input are failures of the command itself. None of them may leave a package behind.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string says;
  } refused[] = {
      {{"msi", dir_.File("setup.exe")}, fspack::kExitUsage, "option --out is missing"},
      {{"msi", dir_.File("setup.exe"), "--out", dir_.File("bad.msi"), "--upgrade-code", "{not-a-guid}"},
       fspack::kExitFailure, "\"{not-a-guid}\" is not a GUID"},
      {{"msi", dir_.File("stub.exe"), "--out", dir_.File("bad.msi")}, fspack::kExitFailure, "is a setup stub"},
      {{"msi", dir_.File("missing.exe"), "--out", dir_.File("bad.msi")}, fspack::kExitFailure, "missing.exe"},
  };
  for (const auto& c : refused) {
    Result bad = Fspack(c.args);
    EXPECT_EQ(bad.code, c.code) << bad.err;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bad.msi")));
  }
}
