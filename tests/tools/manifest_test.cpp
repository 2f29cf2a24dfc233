// fspack manifest: the three files, read back by a real YAML parser
// (python3's yaml module), with the layout of the package repository, the
// setup program's digest as an independent implementation computes it, the
// return codes and the switches; and what it refuses, leaving nothing.
#include "tools/fspack/manifest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "filestore/SetupData.h"
#include "platform/persist.h"
#include "platform/streams.h"
#include "tests/filestore/minimal_pe.h"
#include "tests/filestore/test_util.h"
#include "tools/fspack/fspack.h"

using namespace testutil;

namespace {

// What one run of fspack leaves behind. The two streams are kept apart because a successful run is
// held to an exact standard output (the paths written), while notices and refusals are looked for
// in err.
struct Result {
  int code;
  std::string out, err;
};

// Runs fspack inside the test process through its Run entry point, so no built binary is needed.
// The arguments begin with the command word, not a program name; the caller supplies "manifest"
// itself, which lets the same helper run "--help" too.
Result Manifest(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = fspack::Run(args, out, err);
  return {code, out.str(), err.str()};
}

// Read in binary mode so that line ends reach the checks unconverted. A file that cannot be opened
// gives an empty string rather than an error, so a missing manifest shows up as a failed search in
// the caller.
std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every leaf of a YAML file as "path=json value" ("Installers.0.Scope" =
// "\"machine\""), read by PyYAML's safe loader; "sha256" of a file as
// hashlib has it, upper case. Fails the test when python3 fails.
std::map<std::string, std::string> Python(const std::string& script, const std::string& file, const TempDir& dir) {
  // Both names are reused by each call on the same directory, so a later call overwrites the
  // script and output of an earlier one. That is harmless as long as calls follow one another,
  // since the leaves are returned as a copy in memory.
  std::string script_path = dir.File("check.py"), out = dir.File("check.out");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before python3 is started on the next line.
  std::ofstream(script_path) << script;
  // The single quotes carry paths with spaces through the shell; a path must therefore hold no
  // single quote itself. Error output goes into the same file, so a Python traceback can be shown
  // by the check below.
  int status = std::system(("python3 '" + script_path + "' '" + file + "' >'" + out + "' 2>&1").c_str());
  // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
  // that returns a map. After a failure the lines that were printed are still parsed.
  EXPECT_EQ(status, 0) << Text(out);
  std::map<std::string, std::string> leaves;
  std::istringstream lines(Text(out));
  for (std::string line; std::getline(lines, line);) {
    // Only the first equals sign separates path from value, so values may contain more of them: a
    // line for InstallerSwitches.Log splits right after "Log" and keeps the one in
    // "/LOG=<LOGPATH>" as part of the value. Lines without any are dropped.
    size_t eq = line.find('=');
    if (eq != std::string::npos) leaves[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return leaves;
}

const char kFlatten[] = R"(import json, sys, yaml
def walk(node, path):
    if isinstance(node, dict):
        for k, v in node.items(): walk(v, path + [str(k)])
    elif isinstance(node, list):
        for i, v in enumerate(node): walk(v, path + [str(i)])
    else:
        print('.'.join(path) + '=' + json.dumps(node))
walk(yaml.safe_load(open(sys.argv[1], encoding='utf-8')), [])
)";

// Prints the digest bare, without JSON quotes, so tests that compare it with a YAML leaf have to
// add the quotes themselves.
const char kDigest[] = R"(import hashlib, sys
print('sha256=' + hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest().upper())
)";

// The order counts: WriteSetup writes the sources in this sequence, and the refusal test expects
// fs_zipdll to be the one named when none of the three carries a file.
const char* const kPayload[] = {"fs_zipdll", "fs_unzdll", "fs_zip"};

// A program carrying the setup dialog's form data with its three file
// sources, those in carrying with a file in them (an empty one), as fspack
// build leaves them, the others as fspack attach leaves a stub's; for release.
void WriteSetup(const std::string& path, const std::set<std::string>& carrying,
                const setupdata::Release& release = {"2.0", "KIV Soft"}) {
  // The form is built in memory first, because it is copied as one block between the header and
  // the end of the setup data further down.
  TMemoryStream form;
  TWriter w(form);
  w.WriteSignature();
  w.BeginObject("TForm1", "Form1");
  // In a Delphi form stream an object is a list of properties followed by a list of child objects,
  // each closed by its own end mark. This one closes the form's empty property list, so that the
  // sources that follow are its children.
  w.EndList();
  for (const char* source : kPayload) {
    w.BeginObject("TFileSource", source);
    w.WriteBoolean("Store", true);
    // Whether FileData is present at all is what tells a filled source from a stub's. The length
    // is given explicitly because the data consists of zero bytes, which a string length would
    // count as nothing.
    if (carrying.count(source)) w.WriteBinary("FileData", [](TStream& d) { d.WriteBuffer("\0\0\0\0", 4); });
    // Two end marks for each source: the first closes its properties, the second its empty list of
    // children. With one missing, the next source would be read as nested in this one.
    w.EndList();
    w.EndList();
  }
  // Closes the form's own list of children, opened implicitly after its properties.
  w.EndList();
  // The file is laid out as the executable image, then the setup data. The stream is local, so the
  // file is closed by the time the function returns and fspack can read it whole.
  TFileStream out(path, FileMode::Create);
  Bytes pe = MinimalPe();
  out.WriteBuffer(pe.data(), pe.size());
  // The value returned here has to be handed to FinishSetupData, and the form bytes must be
  // written between the two calls, since they are the content the pair encloses.
  int64_t header = setupdata::BeginSetupData(out, release);
  out.WriteBuffer(form.Bytes().data(), form.Bytes().size());
  setupdata::FinishSetupData(out, header);
}

// Gives each test a directory of its own holding a complete setup.exe. GoogleTest constructs a new
// fixture object for every TEST_F, so files made by one test are not in the way of the next.
class FspackManifest : public ::testing::Test {
 protected:
  // All three sources are filled and the release is left at its default, version 2.0 by KIV Soft;
  // the expected folders and values in most tests rest on these two.
  void SetUp() override { WriteSetup(dir_.File("setup.exe"), {std::begin(kPayload), std::end(kPayload)}); }
  std::map<std::string, std::string> Yaml(const std::string& file) { return Python(kFlatten, file, dir_); }

  TempDir dir_;
};

}  // namespace

// Runs the command with nothing but the required option, so this also pins the defaults: the
// package id, the placeholder address and the exit code 0 despite the notice about it.
TEST_F(FspackManifest, WritesTheThreeFilesOfTheRepositoryLayoutWithTheDigestReturnCodesAndSwitches) {
  Result r = Manifest({"manifest", dir_.File("setup.exe"), "--out", dir_.File("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("placeholder"), std::string::npos) << "no --url: the publisher is told to give one";
  // The path is derived from the id and the version: KIVSoft.KIVQuindex gives the letter folder k,
  // then one folder for each dotted part, and 2.0 comes last.
  const std::string folder = dir_.File("out") + "/manifests/k/KIVSoft/KIVQuindex/2.0/";
  const std::string version = folder + "KIVSoft.KIVQuindex.yaml",
                    locale = folder + "KIVSoft.KIVQuindex.locale.en-US.yaml",
                    installer = folder + "KIVSoft.KIVQuindex.installer.yaml";
  // An exact comparison: standard output consists of the three paths in this order, one on a line,
  // and nothing else.
  EXPECT_EQ(r.out, version + "\n" + locale + "\n" + installer + "\n");
  const std::pair<std::string, const char*> headers[] = {
      {version, "version"}, {locale, "defaultLocale"}, {installer, "installer"}};
  for (const auto& [file, type] : headers) {
    // Searched in the raw text, because the schema line is a YAML comment and the parser drops it.
    // The leading line break in the pattern also demands that it begins a line and is not the
    // first of the file.
    EXPECT_NE(Text(file).find(std::string("\n# yaml-language-server: $schema=https://aka.ms/winget-manifest.") + type +
                              ".1.6.0.schema.json\n"),
              std::string::npos)
        << file;
    std::map<std::string, std::string> y = Yaml(file);
    // Indexing inserts an empty string for an absent key, so a missing property fails here as a
    // plain mismatch instead of stopping the test.
    EXPECT_EQ(y["PackageIdentifier"], "\"KIVSoft.KIVQuindex\"") << file;
    EXPECT_EQ(y["PackageVersion"], "\"2.0\"") << file << ": a string, not the number 2";
    EXPECT_EQ(y["ManifestType"], std::string("\"") + type + "\"") << file;
    EXPECT_EQ(y["ManifestVersion"], "\"1.6.0\"") << file;
  }
  EXPECT_EQ(Yaml(version)["DefaultLocale"], "\"en-US\"");

  std::map<std::string, std::string> l = Yaml(locale);
  // Only the presence of these properties is required here; the wording of the licence and the
  // short description is left free.
  for (const char* key : {"PackageLocale", "Publisher", "PackageName", "License", "ShortDescription"})
    EXPECT_TRUE(l.count(key)) << key;
  EXPECT_EQ(l["PackageName"], "\"KIV Quindex\"");
  EXPECT_EQ(l["Publisher"], "\"KIV Soft\"") << "the setup program's publisher, as its uninstall entry has it";

  std::map<std::string, std::string> y = Yaml(installer);
  std::string digest = Python(kDigest, dir_.File("setup.exe"), dir_)["sha256"];
  // SHA-256 is 32 bytes, hence 64 hexadecimal digits. Stopping here keeps a failed hash script
  // from turning into misleading mismatches for both installers below.
  ASSERT_EQ(digest.size(), 64u);
  // Without a package these properties stand once at the top of the file and hold for both
  // installers. The package test below expects InstallerType to move into each installer instead.
  const std::map<std::string, std::string> root = {
      {"InstallerType", "\"exe\""},        {"InstallModes.0", "\"interactive\""},
      {"InstallModes.1", "\"silent\""},    {"InstallModes.2", "\"silentWithProgress\""},
      {"UpgradeBehavior", "\"install\""}, {"FileExtensions.0", "\"kiv\""},
  };
  for (const auto& [key, value] : root) EXPECT_EQ(y[key], value) << key;
  // Listed in the order the file must have them, since the position becomes part of the path: code
  // 5 is the third pair and is looked up as ExpectedReturnCodes.2.
  const std::pair<int, const char*> codes[] = {{2, "cancelledByUser"}, {3, "invalidParameter"},
                                               {5, "installInProgress"}, {6, "packageInUse"},
                                               {7, "diskFull"},          {8, "contactSupport"}};
  for (size_t i = 0; i < std::size(codes); ++i) {
    std::string at = "ExpectedReturnCodes." + std::to_string(i) + ".";
    // The codes must be YAML numbers: the leaf for cancelledByUser is 2, whereas a quoted "2"
    // would not match.
    EXPECT_EQ(y[at + "InstallerReturnCode"], std::to_string(codes[i].first)) << at;
    EXPECT_EQ(y[at + "ReturnResponse"], std::string("\"") + codes[i].second + "\"") << at;
  }
  // Index 6 would be a seventh entry, so its absence limits the list to the six above. It is asked
  // with count because indexing would create the key.
  EXPECT_FALSE(y.count("ExpectedReturnCodes.6.InstallerReturnCode"));
  // The same executable is listed twice, once for each scope, and the two entries are told apart
  // by the Custom switch that selects the scope.
  const std::pair<const char*, const char*> scopes[] = {{"machine", "/ALLUSERS"}, {"user", "/CURRENTUSER"}};
  for (size_t i = 0; i < 2; ++i) {
    std::string at = "Installers." + std::to_string(i) + ".";
    // The install location and log switches contain double quotes of their own, as paths may hold
    // spaces. JSON escapes those quotes and the C++ literal escapes them once more, which is why
    // they look doubly wrapped here.
    const std::map<std::string, std::string> expected = {
        {"Architecture", "\"x86\""},
        {"Scope", std::string("\"") + scopes[i].first + "\""},
        {"InstallerUrl", "\"" + std::string(fspack::kPlaceholderUrl) + "\""},
        {"InstallerSha256", "\"" + digest + "\""},
        {"InstallerSwitches.Silent", "\"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART\""},
        {"InstallerSwitches.SilentWithProgress", "\"/SILENT /SUPPRESSMSGBOXES /NORESTART\""},
        {"InstallerSwitches.InstallLocation", "\"\\\"/D=<INSTALLPATH>\\\"\""},
        {"InstallerSwitches.Log", "\"\\\"/LOG=<LOGPATH>\\\"\""},
        {"InstallerSwitches.Custom", std::string("\"") + scopes[i].second + "\""},
        {"AppsAndFeaturesEntries.0.DisplayName", "\"KIV Quindex\""},
        {"AppsAndFeaturesEntries.0.DisplayVersion", "\"2.0\""},
        {"AppsAndFeaturesEntries.0.Publisher", "\"KIV Soft\""},
        {"AppsAndFeaturesEntries.0.ProductCode", "\"KIV Quindex\""},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(y[at + key], value) << at + key;
  }
  EXPECT_FALSE(y.count("Installers.2.Scope"));
}

TEST_F(FspackManifest, AnIdOfMorePartsGetsAFolderEachAndTheUrlIsKeptAsGiven) {
  // Chosen to strain the YAML quoting: a colon followed by a space would start a mapping in an
  // unquoted value, and an apostrophe ends a single-quoted one unless it is doubled. The space and
  // the fragment must come through unchanged as well.
  const std::string url = "https://downloads.example.org/kiv quindex/it's-2.0: setup.exe#x";
  Result r = Manifest({"manifest", dir_.File("setup.exe"), "--id", "contoso.Tools.Quindex", "--url", url, "--out",
                       dir_.File("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  // With an address given the placeholder notice must vanish, and nothing else may be reported on
  // success.
  EXPECT_EQ(r.err, "");
  std::string installer =
      dir_.File("out") + "/manifests/c/contoso/Tools/Quindex/2.0/contoso.Tools.Quindex.installer.yaml";
  std::map<std::string, std::string> y = Yaml(installer);
  EXPECT_EQ(y["Installers.0.InstallerUrl"], "\"https://downloads.example.org/kiv quindex/it's-2.0: setup.exe#x\"");
  EXPECT_EQ(y["PackageIdentifier"], "\"contoso.Tools.Quindex\"");
  EXPECT_EQ(Yaml(dir_.File("out") + "/manifests/c/contoso/Tools/Quindex/2.0/contoso.Tools.Quindex.locale.en-US.yaml")
                ["Publisher"],
            "\"KIV Soft\"")
      << "the publisher is the setup program's, whatever the id says";
}

TEST_F(FspackManifest, TheVersionAndPublisherAreTheSetupProgramsAndTheVersionNamesTheFolder) {
  const std::string setup = dir_.File("setup-2.1.3.exe");
  // The literal is split after \x89 because a hexadecimal escape takes in every hex digit that
  // follows, and the d of "ditions" is one.
  WriteSetup(setup, {std::begin(kPayload), std::end(kPayload)}, {"2.1.3", "Contoso \xC3\x89" "ditions"});
  Result r = Manifest({"manifest", setup, "--out", dir_.File("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string folder = dir_.File("out") + "/manifests/k/KIVSoft/KIVQuindex/2.1.3/";
  for (const char* file : {"KIVSoft.KIVQuindex.yaml", "KIVSoft.KIVQuindex.locale.en-US.yaml",
                           "KIVSoft.KIVQuindex.installer.yaml"})
    EXPECT_EQ(Yaml(folder + file)["PackageVersion"], "\"2.1.3\"") << file;
  // Guards against the default version being written alongside, or in place of, the one read from
  // this setup program.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out") + "/manifests/k/KIVSoft/KIVQuindex/2.0"));
  EXPECT_EQ(Yaml(folder + "KIVSoft.KIVQuindex.locale.en-US.yaml")["Publisher"], "\"Contoso \\u00c9ditions\"");
  std::map<std::string, std::string> y = Yaml(folder + "KIVSoft.KIVQuindex.installer.yaml");
  for (const char* at : {"Installers.0.", "Installers.1."}) {
    EXPECT_EQ(y[std::string(at) + "AppsAndFeaturesEntries.0.DisplayVersion"], "\"2.1.3\"") << at;
    EXPECT_EQ(y[std::string(at) + "AppsAndFeaturesEntries.0.Publisher"], "\"Contoso \\u00c9ditions\"") << at;
  }
}

TEST_F(FspackManifest, TheLetterFolderIsTheIdsFirstCharacterInLowerCaseAndTheIdStaysAsGiven) {
  // Pairs of an id and the folder it must give. Only the separate letter folder is lowered:
  // Zeta.App goes under z, but its own folder remains Zeta.
  const struct {
    const char* id;
    const char* folder;  // under manifests/
  } cases[] = {
      {"Zeta.App", "z/Zeta/App"},
      {"7zip.7zip", "7/7zip/7zip"},
      {"K\xC3\xB6ln.Qu\xC3\xAFndex", "k/K\xC3\xB6ln/Qu\xC3\xAFndex"},  // only the first character must be ASCII
  };
  for (const auto& c : cases) {
    // A new output directory for each id, so that files from an earlier case cannot satisfy the
    // checks of a later one.
    TempDir out;
    Result r = Manifest({"manifest", dir_.File("setup.exe"), "--id", c.id, "--out", out.Path()});
    ASSERT_EQ(r.code, 0) << c.id << ": " << r.err;
    std::string version = out.Path() + "/manifests/" + c.folder + "/2.0/" + c.id + ".yaml";
    ASSERT_TRUE(std::filesystem::exists(version)) << r.out;
    // Compared in the raw text, not through the parser helper, whose JSON would replace the
    // letters outside ASCII by escapes. This way the id is shown to be stored as the very UTF-8
    // bytes given, in single quotes.
    EXPECT_NE(Text(version).find("\nPackageIdentifier: '" + std::string(c.id) + "'\n"), std::string::npos) << version;
  }
}

// Covers two kinds of refusal: a malformed command line ends with kExitUsage, while unusable input
// or an unacceptable option value ends with kExitFailure. Both must leave the output directory
// uncreated.
TEST_F(FspackManifest, RefusesWhatItCannotDescribeAndWritesNothing) {
  WriteFile(dir_.File("plain.exe"), MinimalPe());
  WriteSetup(dir_.File("stub.exe"), {});
  // Lacks only the last source, so the check has to go through all three and name fs_zip, not
  // merely look at the first.
  WriteSetup(dir_.File("nozip.exe"), {"fs_zipdll", "fs_unzdll"});
  const std::string setup = dir_.File("setup.exe"), out = dir_.File("out");
  // Varies only the address on an otherwise valid command line, so that a refusal can come from
  // nothing else.
  auto with_url = [&](const std::string& url) {
    return std::vector<std::string>{"manifest", setup, "--out", out, "--url", url};
  };
  const std::string not_https =
      " is not an https:// address (the package manager downloads installers over HTTPS only)";
  // The refused address is quoted in the message with each control byte written as \x and two
  // upper-case digits, so a line feed appears as \x0A and the message itself stays on one line.
  const std::string control =
      " holds a control character (shown as \\x..): no line break, tab or other byte below 0x20, nor 0x7F, may stand "
      "in it";
  // Several rows sit right at a limit: an id part of 33 characters is one over the 32 allowed, and
  // 0x1F and 0x7F are the edges of the refused bytes. The row with a zero byte passes the length
  // 21, 20 characters and the zero, because a plain literal would end before it. A leading space
  // is not trimmed, and the bare scheme does not count as an address.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string says;
  } cases[] = {
      {{"manifest", dir_.File("setup.exe")}, fspack::kExitUsage, "option --out is missing"},
      {{"manifest", "--out", dir_.File("out")}, fspack::kExitUsage, "wrong number of arguments"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--name", "x"}, fspack::kExitUsage,
       "unknown option --name"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--id"}, fspack::kExitUsage, "needs a value"},
      {{"manifest", dir_.File("plain.exe"), "--out", dir_.File("out")}, fspack::kExitFailure, "plain.exe"},
      {{"manifest", dir_.File("missing.exe"), "--out", dir_.File("out")}, fspack::kExitFailure, "missing.exe"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--id", "NoDot"}, fspack::kExitFailure,
       "is not PUBLISHER.PACKAGE"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--id", "a..b"}, fspack::kExitFailure,
       "empty part"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--id", "Pub.Two words"}, fspack::kExitFailure,
       "character"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--id",
        "Pub." + std::string(33, 'x')},
       fspack::kExitFailure, "more than 32"},
      {{"manifest", dir_.File("stub.exe"), "--out", out}, fspack::kExitFailure,
       dir_.File("stub.exe") + " is a setup stub, not a setup program: its file source fs_zipdll carries no file "
                               "(fspack build makes a setup program from a stub)"},
      {{"manifest", dir_.File("nozip.exe"), "--out", out}, fspack::kExitFailure,
       dir_.File("nozip.exe") + " is a setup stub, not a setup program: its file source fs_zip carries no file "
                                "(fspack build makes a setup program from a stub)"},
      {{"manifest", setup, "--out", out, "--id", "\xC3\x89" "ditions.Quindex"}, fspack::kExitFailure,
       "the package id \"\xC3\x89" "ditions.Quindex\" begins with a character outside ASCII, but the repository files a "
       "package under the first character of its id in lower case, which must be ASCII: begin the id with a letter A "
       "to Z or a digit"},
      {with_url(""), fspack::kExitFailure, "the download URL (--url) is empty"},
      {with_url("http://downloads.example.org/setup.exe"), fspack::kExitFailure,
       "the download URL \"http://downloads.example.org/setup.exe\"" + not_https},
      {with_url("downloads.example.org/setup.exe"), fspack::kExitFailure,
       "the download URL \"downloads.example.org/setup.exe\"" + not_https},
      {with_url("https://"), fspack::kExitFailure, "the download URL \"https://\"" + not_https},
      {with_url(" https://example.org/setup.exe"), fspack::kExitFailure,
       "the download URL \" https://example.org/setup.exe\"" + not_https},
      {with_url("https://example.org/setup.exe\nInstallerSha256: 00"), fspack::kExitFailure,
       "the download URL \"https://example.org/setup.exe\\x0AInstallerSha256: 00\"" + control},
      {with_url("https://example.org/\r"), fspack::kExitFailure, "the download URL \"https://example.org/\\x0D\"" + control},
      {with_url("https://example.org/a\tb"), fspack::kExitFailure, "the download URL \"https://example.org/a\\x09b\"" + control},
      {with_url(std::string("https://example.org/\0", 21)), fspack::kExitFailure,
       "the download URL \"https://example.org/\\x00\"" + control},
      {with_url("https://example.org/\x1F"), fspack::kExitFailure, "the download URL \"https://example.org/\\x1F\"" + control},
      {with_url("https://example.org/\x7F"), fspack::kExitFailure, "the download URL \"https://example.org/\\x7F\"" + control},
  };
  for (const auto& c : cases) {
    Result r = Manifest(c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // No argument spelled out above contains a percent sign, so one in the message would point to
    // a format directive that was not filled in.
    EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Checked after each case, all of which share this directory; the first failure reported is
    // therefore the case that created it, and later ones may merely inherit it.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out"))) << ::testing::PrintToString(c.args);
  }
  Result help = Manifest({"--help"});
  EXPECT_NE(help.out.find(fspack::kManifestSynopsis), std::string::npos);
}

namespace {

// A Windows Installer package of version whose codes are these, as wixl
// builds it: what the manifest reads of a package.
bool WritePackage(const TempDir& dir, const std::string& name, const std::string& version, const std::string& code,
                  const std::string& upgrade) {
  // The component refers to this file by its bare name, so it is put in the same directory as the
  // .wxs source.
  std::ofstream(dir.File("payload.txt")) << "payload";
  std::ofstream(dir.File(name + ".wxs"))
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
      << "<Product Id=\"" << code << "\" Name=\"KIV Quindex\" Language=\"1033\" Version=\"" << version
      << "\" Manufacturer=\"KIV Soft\" UpgradeCode=\"" << upgrade << "\">\n"
      << "<Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\"/>\n"
      << "<Media Id=\"1\" Cabinet=\"p.cab\" EmbedCab=\"yes\"/>\n"
      << "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"D\" "
         "Name=\"KIV Quindex\"><Component Id=\"C\" Guid=\"11111111-2222-3333-4444-555555555555\"><File Id=\"F\" "
         "Name=\"payload.txt\" Source=\"payload.txt\" KeyPath=\"yes\"/></Component></Directory></Directory>"
         "</Directory>\n<Feature Id=\"P\" Level=\"1\"><ComponentRef Id=\"C\"/></Feature>\n</Product>\n</Wix>\n";
  // Reports success only for exit status 0. The tool's output is discarded, so a failure reaches
  // the test as nothing more than false.
  return std::system(("wixl -o '" + dir.File(name) + "' '" + dir.File(name + ".wxs") + "' >/dev/null 2>&1").c_str()) ==
         0;
}

// Validates a YAML manifest file against the installer schema's
// definitions (tests/tools), and that every installer has its type, URL
// and digest, its own or the file's. Prints "valid" or what is wrong.
const char kSchemaCheck[] = R"(import json, os, sys, yaml, jsonschema
manifest = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))
schema = json.load(open(os.environ['KQ_SOURCE'] + '/tests/tools/winget_installer_1_6_0.schema.json'))
try:
    jsonschema.validate(manifest, schema)
    for i, installer in enumerate(manifest['Installers']):
        for key in ('InstallerType', 'InstallerUrl', 'InstallerSha256'):
            if key not in installer and key not in manifest:
                raise Exception('installer %d has no %s' % (i, key))
    print('verdict=valid')
except Exception as e:
    print('verdict=' + str(e).splitlines()[0])
)";

}  // namespace

// Compares the file written without and with a package. Adding one brings a third installer and
// moves what applied only to the setup program from the top of the file into its two entries.
TEST_F(FspackManifest, APackageOfTheSameVersionIsASecondInstallerAndBothFilesPassTheSchema) {
  // The package is built with an external tool, so a machine without the tools skips the test
  // instead of failing it.
  if (std::system("command -v wixl >/dev/null && command -v msiinfo >/dev/null") != 0)
    GTEST_SKIP() << "wixl and msiinfo (Debian's wixl and msitools) are not installed";
  // The schema script takes the source directory from the environment, which python3 inherits. The
  // final 0 leaves a value that is already set untouched.
  setenv("KQ_SOURCE", KQ_SOURCE_DIR, 0);
  // Product code and upgrade code differ, so a manifest that swapped the two would fail the
  // comparison below.
  const std::string code = "{4183C103-B9A0-8B9E-8D7C-487B00F6AB13}", upgrade = "{F7DF6530-7334-8FA8-96CA-624F1B81A94A}";
  // The version has to equal that of the fixture's setup.exe; a package of another version is
  // refused, as the last part of this test shows.
  ASSERT_TRUE(WritePackage(dir_, "kiv.msi", "2.0", code, upgrade));
  const std::string folder = dir_.File("out") + "/manifests/k/KIVSoft/KIVQuindex/2.0/";
  const std::string installer = folder + "KIVSoft.KIVQuindex.installer.yaml";

  Result plain = Manifest({"manifest", dir_.File("setup.exe"), "--out", dir_.File("out"), "--url",
                           "https://example.org/setup.exe"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  // The script catches a validation error and prints it as the verdict, ending normally, so the
  // result has to be read from the verdict and not from the exit status.
  EXPECT_EQ(Python(kSchemaCheck, installer, dir_)["verdict"], "valid") << "without the package";

  // Writes to a second directory, so the file checked next can only come from this run.
  Result r = Manifest({"manifest", dir_.File("setup.exe"), "--out", dir_.File("out2"), "--url",
                       "https://example.org/setup.exe", "--msi", dir_.File("kiv.msi"), "--msi-url",
                       "https://example.org/kiv.msi"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string with_msi = dir_.File("out2") + "/manifests/k/KIVSoft/KIVQuindex/2.0/KIVSoft.KIVQuindex.installer.yaml";
  EXPECT_EQ(Python(kSchemaCheck, with_msi, dir_)["verdict"], "valid");
  std::map<std::string, std::string> y = Yaml(with_msi);
  std::string digest = Python(kDigest, dir_.File("kiv.msi"), dir_)["sha256"];
  // The setup program's two entries keep positions 0 and 1 and the package follows at 2. Its
  // codes, unlike the setup program's, come with an upgrade code, and its scope is machine.
  const std::map<std::string, std::string> expected = {
      {"Installers.2.InstallerType", "\"msi\""},
      {"Installers.2.Scope", "\"machine\""},
      {"Installers.2.Architecture", "\"x86\""},
      {"Installers.2.InstallerUrl", "\"https://example.org/kiv.msi\""},
      {"Installers.2.InstallerSha256", "\"" + digest + "\""},
      {"Installers.2.ProductCode", "\"" + code + "\""},
      {"Installers.2.AppsAndFeaturesEntries.0.ProductCode", "\"" + code + "\""},
      {"Installers.2.AppsAndFeaturesEntries.0.UpgradeCode", "\"" + upgrade + "\""},
      {"Installers.2.AppsAndFeaturesEntries.0.DisplayVersion", "\"2.0\""},
      {"Installers.2.AppsAndFeaturesEntries.0.Publisher", "\"KIV Soft\""},
      {"Installers.0.InstallerType", "\"exe\""},
      {"Installers.1.InstallerType", "\"exe\""},
      {"Installers.0.ExpectedReturnCodes.0.InstallerReturnCode", "2"},
      {"Installers.1.ExpectedReturnCodes.5.ReturnResponse", "\"contactSupport\""},
      {"Installers.0.AppsAndFeaturesEntries.0.ProductCode", "\"KIV Quindex\""},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(y[key], value) << key;
  // The keys tested for absence from here on are not among those indexed above, which matters
  // because indexing would have inserted them and made count find them.
  EXPECT_FALSE(y.count("InstallerType")) << "each installer has its own";
  EXPECT_FALSE(y.count("ExpectedReturnCodes.0.InstallerReturnCode")) << "the setup program's codes are not the package's";
  EXPECT_FALSE(y.count("Installers.2.ExpectedReturnCodes.0.InstallerReturnCode"));
  EXPECT_FALSE(y.count("Installers.2.InstallerSwitches.Silent")) << "the package's switches are Windows Installer's";
  EXPECT_FALSE(y.count("Installers.3.Scope"));

  // What the check itself catches: a property the schema does not define.
  std::ofstream(dir_.File("wrong.yaml")) << Text(with_msi) << "InstallerBogus: 1\n";
  // The extra line is appended unindented, which makes it a property of the file's root. A verdict
  // other than valid shows that the check really rejects something.
  EXPECT_NE(Python(kSchemaCheck, dir_.File("wrong.yaml"), dir_)["verdict"], "valid");

  // Correct in itself but of version 2.1 against the setup program's 2.0, so the mismatch of
  // versions is the only ground for refusal.
  ASSERT_TRUE(WritePackage(dir_, "kiv-2.1.msi", "2.1", "{4183C103-B9A0-8B9E-8D7C-487B00F6AB14}", upgrade));
  std::ofstream(dir_.File("not.msi")) << "not a package";
  // The first two rows show that the package and its address must be given together, a usage error
  // either way. The others are complete command lines that fail on the package or its address; the
  // last applies the HTTPS rule to --msi-url.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string says;
  } refused[] = {
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("bad"), "--msi", dir_.File("kiv.msi")},
       fspack::kExitUsage, "option --msi needs --msi-url"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("bad"), "--msi-url", "https://example.org/kiv.msi"},
       fspack::kExitUsage, "option --msi-url needs --msi"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("bad"), "--msi", dir_.File("kiv-2.1.msi"), "--msi-url",
        "https://example.org/kiv.msi"},
       fspack::kExitFailure, "is of version 2.1, the setup program of version 2.0"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("bad"), "--msi", dir_.File("not.msi"), "--msi-url",
        "https://example.org/kiv.msi"},
       fspack::kExitFailure, "is not a Windows Installer package"},
      {{"manifest", dir_.File("setup.exe"), "--out", dir_.File("bad"), "--msi", dir_.File("kiv.msi"), "--msi-url",
        "http://example.org/kiv.msi"},
       fspack::kExitFailure, "is not an https:// address"},
  };
  for (const auto& c : refused) {
    Result bad = Manifest(c.args);
    EXPECT_EQ(bad.code, c.code) << bad.err;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    // None of the refused runs may create this directory, not even for the setup program's part,
    // which would have been valid by itself.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bad")));
  }
}
