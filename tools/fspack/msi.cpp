// The Windows Installer package of a setup program (msi.h): its files taken
// from what the setup program carries, its WiX source written here, built by
// wixl.
#include "tools/fspack/msi.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/sha256.h"
#include "platform/streams.h"
#include "product/install_record.h"
#include "tools/fspack/fspack.h"
#include "tools/fspack/pending_file.h"
#include "zip/disk/disk.h"
#include "zip/format/upcase.h"

// Turns a setup program into a Windows Installer package and reads properties back from such
// packages. RunMsi checks the setup program, unpacks what it installs into a scratch folder, has
// PackageSource describe those files as WiX XML, runs wixl on that and copies the result to the
// pending output, which is committed last. The product, upgrade and component codes are hashes of
// fixed texts, so the same input gives the same codes. PackageProperties, which the manifest
// command uses, runs msiinfo and parses its export. Both tools run through RunTool and inherit
// this environment.
extern char** environ;

namespace fspack {
namespace {

constexpr const char* kZipSourceFile = "zip.zip";  // fs_zip's label and extension
// The value a shell gives for a command it cannot find. RunTool's callers test for it before other
// failures, to say which package the tool comes with.
constexpr int kExitNotFound = 127;

// Text for an XML attribute in double quotes.
std::string Xml(const std::string& text) {
  // One pass over the input, so the ampersands it writes are not escaped again: A&B "x" becomes
  // A&amp;B &quot;x&quot;. An apostrophe needs no escape inside double quotes.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Text that Windows Installer formats (a property value, a condition's
// message) standing for itself: its brackets and braces escaped.
std::string Literal(const std::string& text) {
  // The form is Windows Installer's [\x], which yields the character x: "[a]" becomes "[\[]a[\]]".
  // Apply it before Xml, which leaves brackets and backslashes alone, and not to text whose [NAME]
  // references are meant to be replaced.
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == '{' || c == '}')
      out += std::string("[\\") + c + "]";
    else
      out += c;
  }
  return out;
}

// Runs a program found on PATH with its output and errors into the file
// output; its exit status, kExitNotFound when it cannot be started.
int RunTool(const std::vector<std::string>& argv, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added: output is opened as descriptor 1, then 2 is made a
  // duplicate of it, so both streams share one file position and do not overwrite each other.
  // Input comes from /dev/null, so a tool that reads it meets the end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers refer to argv's own strings, which outlive the call; the closing null pointer
  // marks the end of the list.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and does not set errno. Any failure to start, not
  // just a missing program, is reported as kExitNotFound.
  int started = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return kExitNotFound;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A tool ended by a signal gives 128 plus the signal's number, as in a shell: 137 for signal 9.
  // A crash therefore reads as a failure, not as status 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string TextOf(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an exception.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own under the temporary folder, removed with what it
// holds when done.
class TScratch {
 public:
  TScratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fspack-msi-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy of the
    // pattern; the name it chose is read back from that buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw Exception("cannot make a working folder in " + pattern);
    path_ = name.data();
  }
  ~TScratch() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which may be running while another exception is in flight.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The files the setup program installs, in a folder of scratch: the
// archive's entries (each under its landing name) and the two libraries;
// their sources relative to scratch, where the WiX source goes (wixl reads
// sources relative to it, and takes no absolute ones).
std::vector<PackageFile> InstalledFiles(const std::string& setup, const TScratch& scratch) {
  // Two stages: first the files the setup program carries, then the archive among them. The two
  // libraries travel beside the archive, not in it, so they are added from carried/ at the end.
  std::string carried = scratch.Path() + "/carried", files = scratch.Path() + "/files";
  ExtractCarriedFiles(setup, carried);
  ExtractOptions as_setup;
  as_setup.overwrite = true;
  as_setup.keep_folders = false;
  std::string archive = carried + "/" + kZipSourceFile;
  // The check and the extraction take the same options, since the names listed in landing must be
  // the names under which the files are then found. With keep_folders off, everything lands
  // directly in files/.
  zipdisk::ArchiveLanding landing = zipdisk::CheckArchiveFile(archive, as_setup, true);
  zipdisk::ExtractArchiveFile(archive, files, as_setup);
  std::vector<PackageFile> out;
  for (const std::string& name : landing.files) out.push_back({name, "files/" + name});
  for (const char* library : {kiv::kZipLibraryName, kiv::kUnzipLibraryName})
    out.push_back({library, std::string("carried/") + library});
  return out;
}

}  // namespace

// Makes a stable GUID from a text: the first 16 bytes of its SHA-256, with the version and variant
// bits set. Altering any text passed here changes the code of packages already in use.
std::string NameGuid(const std::string& text) {
  Sha256 sum;
  sum.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  Sha256::Digest digest = sum.Finish();
  // Byte 6 opens the third group and byte 8 the fourth: 3C becomes 8C, and FF becomes BF. The
  // third group thus begins with 8, the fourth with 8, 9, A or B.
  digest[6] = uint8_t((digest[6] & 0x0F) | 0x80);  // version 8
  digest[8] = uint8_t((digest[8] & 0x3F) | 0x80);  // the RFC's variant
  std::string digits = hex::Of(digest.data(), 16);
  for (char& c : digits) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The 32 digits are cut at 8, 12, 16 and 20 into groups of 8, 4, 4, 4 and 12.
  return "{" + digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20) + "}";
}

// The version is left out on purpose of upgrades: Windows Installer finds earlier versions of a
// product by a shared UpgradeCode.
std::string ProductUpgradeCode() { return NameGuid(std::string(kiv::kProductName) + " UpgradeCode"); }

// Each version gets its own code, which a major upgrade requires, while a rebuild of the same
// version gets the same one. Canonicalizing first makes the result independent of the case and
// braces of upgrade_code.
std::string ProductCodeOf(const std::string& upgrade_code, const std::string& version) {
  return NameGuid(CanonicalGuid(upgrade_code) + " ProductCode " + version);
}

std::string CanonicalGuid(const std::string& text) {
  // A GUID without braces has 36 characters, 32 digits and 4 hyphens; text of another length goes
  // to the check as it is.
  std::string braced = text.size() == 36 ? "{" + text + "}" : text;
  if (!kiv::IsBracedGuid(braced))
    throw Exception("\"" + text + "\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX in hexadecimal digits, "
                                  "in braces or not)");
  for (char& c : braced) c = char(std::toupper(static_cast<unsigned char>(c)));
  return braced;
}

std::string PackageSource(const setupdata::Release& release, const std::string& upgrade_code,
                          const std::vector<PackageFile>& files) {
  const std::string upgrade = CanonicalGuid(upgrade_code);
  const std::string product = ProductCodeOf(upgrade, release.version);
  // Component GUIDs depend on the upgrade code and a name but not on the version, so a component
  // keeps its identity across releases. The words "file" and "registry" in front keep the two
  // kinds apart. substr(1, 36) drops the braces.
  auto guid = [&upgrade](const std::string& what) { return NameGuid(upgrade + " Component " + what).substr(1, 36); };
  std::string exe_id;
  std::ostringstream components, refs;
  for (size_t i = 0; i < files.size(); ++i) {
    const PackageFile& f = files[i];
    // Ids follow the position in the list and serve as links within this source; the GUID comes
    // from the folded name, so reordering files does not change it.
    std::string id = "File" + std::to_string(i);
    bool exe = upcase::Fold(f.name) == upcase::Fold(kiv::kExecutableName);
    if (exe) exe_id = id;
    components << "          <Component Id=\"C" << id << "\" Guid=\"" << guid("file " + upcase::Fold(f.name)) << "\">\n"
               << "            <File Id=\"" << id << "\" Name=\"" << Xml(f.name) << "\" Source=\"" << Xml(f.source)
               << "\" KeyPath=\"yes\"/>\n";
    if (exe)
      components << "            <Shortcut Id=\"StartMenuShortcut\" Directory=\"ProgramMenuFolder\" Name=\""
                 << Xml(kiv::kProductName) << "\" Target=\"[#" << id << "]\" WorkingDirectory=\"INSTALLDIR\" "
                 << "Description=\"" << Xml(kiv::kShortcutDescription) << "\"/>\n";
    components << "          </Component>\n";
    refs << "      <ComponentRef Id=\"C" << id << "\"/>\n";
  }
  // The shortcuts, the App Paths entry and the file association all point at the executable's File
  // id, so the source cannot be written without it.
  if (exe_id.empty()) throw Exception(std::string("the archive has no \"") + kiv::kExecutableName + "\"");
  // Windows Installer replaces [#File3] with the full path of the installed file that has this id,
  // so the registry values and the shortcut follow the folder chosen at installation.
  const std::string exe = "[#" + exe_id + "]";
  // Writes one string value; an empty name means the key's default value. The text is formatted by
  // Windows Installer, so plain text with brackets must go through Literal first. In each
  // component one value is passed key_path = true: its presence tells Windows Installer that the
  // component is installed.
  auto value = [](const char* root, const std::string& key, const std::string& name, const std::string& text,
                  bool key_path = false) {
    return std::string("            <RegistryValue Root=\"") + root + "\" Key=\"" + Xml(key) + "\"" +
           (name.empty() ? "" : " Name=\"" + Xml(name) + "\"") + " Value=\"" + Xml(text) + "\" Type=\"string\"" +
           (key_path ? " KeyPath=\"yes\"" : "") + "/>\n";
  };
  // Adds the component and its reference together, because a component that no feature refers to
  // would not be installed.
  auto registry = [&](const char* id, const std::string& values) {
    components << "          <Component Id=\"" << id << "\" Guid=\"" << guid(std::string("registry ") + id) << "\">\n"
               << values << "          </Component>\n";
    refs << "      <ComponentRef Id=\"" << id << "\"/>\n";
  };
  registry("AppPaths", value("HKLM", kiv::kAppPathsKey, "", exe, true) +
                           value("HKLM", kiv::kAppPathsKey, kiv::kAppFolderValue, "[INSTALLDIR]"));
  registry("Association",
           value("HKCR", kiv::kFileExtension, "", kiv::kFileType, true) +
               value("HKCR", kiv::kFileType, "", kiv::kFileTypeDescription) +
               value("HKCR", kiv::kOpenCommandKey, "", "\"" + exe + "\" \"%1\"") +
               value("HKCR", kiv::kDefaultIconKey, "", exe + "," + std::to_string(kiv::kFileIconIndex)));
  // The bracketed names are filled in during installation. The folder stored here is the one a
  // later package reads back through the PACKAGEFOLDER search.
  registry("ProductKey", value("HKLM", kiv::kProductKey, kiv::kVersionValue, Literal(release.version), true) +
                             value("HKLM", kiv::kProductKey, kiv::kPackageProductCodeValue, "[ProductCode]") +
                             value("HKLM", kiv::kProductKey, kiv::kPackageFolderValue, "[INSTALLDIR]"));
  // The desktop shortcut's component needs a key path of its own.
  std::string desktop =
      std::string("          <Component Id=\"DesktopShortcut\" Guid=\"") + guid("desktop shortcut") + "\">\n" +
      "            <Shortcut Id=\"DesktopShortcut\" Directory=\"DesktopFolder\" Name=\"" + Xml(kiv::kProductName) +
      "\" Target=\"" + exe + "\" WorkingDirectory=\"INSTALLDIR\" Description=\"" + Xml(kiv::kShortcutDescription) +
      "\"/>\n" + value("HKLM", std::string(kiv::kProductKey) + "\\Package", "DesktopShortcut", "1", true) +
      "          </Component>\n";

  // [SETUPFOLDER] is left unescaped so that Windows Installer puts in the folder its registry
  // search found.
  const std::string setup_installed =
      std::string(kiv::kProductName) +
      " is installed by its setup program (setup.exe). This package does not install over it: remove it first, in "
      "Apps & features or with \"[SETUPFOLDER]\\UNINSTALL.EXE\" /S, then install this package.";
  const std::string newer = std::string("A newer version of ") + kiv::kProductName +
                            " is installed. This package of version " + Literal(release.version) +
                            " does not replace it: remove the newer version first, in Apps & features, then "
                            "install this package.";
  std::ostringstream wxs;
  wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
      << "  <Product Id=\"" << product.substr(1, 36) << "\" Name=\"" << Xml(kiv::kProductName)
      << "\" Language=\"1033\" Version=\"" << Xml(release.version) << "\" Manufacturer=\"" << Xml(release.publisher)
      << "\" UpgradeCode=\"" << upgrade.substr(1, 36) << "\">\n"
      << "    <Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\" Description=\""
      << Xml(kiv::kProductName) << "\" Manufacturer=\"" << Xml(release.publisher) << "\"/>\n"
      << "    <MajorUpgrade DowngradeErrorMessage=\"" << Xml(newer) << "\"/>\n"
      << "    <Media Id=\"1\" Cabinet=\"product.cab\" EmbedCab=\"yes\"/>\n"
      << "    <Property Id=\"REBOOT\" Value=\"ReallySuppress\"/>\n"
      << "    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>\n"
      << "    <Property Id=\"DESKTOP\" Value=\"0\"/>\n"
      << "    <Property Id=\"SETUPUNINSTALLER\">\n"
      << "      <RegistrySearch Id=\"SetupUninstallEntry\" Root=\"HKLM\" Key=\"" << Xml(kiv::kUninstallKey)
      << "\" Name=\"" << kiv::kUninstallStringValue << "\" Type=\"raw\"/>\n"
      << "    </Property>\n"
      // For the message the folder, a plain path: Wine's search reads a
      // value that begins with a quote as a quoted path, and keeps its start.
      << "    <Property Id=\"SETUPFOLDER\">\n"
      << "      <RegistrySearch Id=\"SetupFolder\" Root=\"HKLM\" Key=\"" << Xml(kiv::kUninstallKey)
      << "\" Name=\"" << kiv::kInstallLocationValue << "\" Type=\"raw\"/>\n"
      << "    </Property>\n"
      // Where an earlier package installed, so that its removal and an
      // upgrade find the folder again, unless INSTALLDIR is given.
      << "    <Property Id=\"PACKAGEFOLDER\">\n"
      << "      <RegistrySearch Id=\"PackageFolder\" Root=\"HKLM\" Key=\"" << Xml(kiv::kProductKey)
      << "\" Name=\"" << kiv::kPackageFolderValue << "\" Type=\"raw\"/>\n"
      << "    </Property>\n"
      << "    <Condition Message=\"" << Xml(setup_installed) << "\">Installed OR NOT SETUPUNINSTALLER</Condition>\n"
      // The desktop shortcut's feature is installed only when DESKTOP=1.
      << "    <CustomAction Id=\"WithDesktopShortcut\" Property=\"INSTALLLEVEL\" Value=\"1000\"/>\n"
      << "    <CustomAction Id=\"SetInstallLocation\" Property=\"ARPINSTALLLOCATION\" Value=\"[INSTALLDIR]\"/>\n"
      // Before AppSearch, INSTALLDIR is set only when the command line gives it.
      << "    <CustomAction Id=\"KeepGivenFolder\" Property=\"GIVENFOLDER\" Value=\"[INSTALLDIR]\"/>\n"
      << "    <CustomAction Id=\"UseEarlierFolder\" Property=\"INSTALLDIR\" Value=\"[PACKAGEFOLDER]\"/>\n";
  // Actions 49 and 51 stand on either side of AppSearch. If the search finds D:\Cards and no
  // INSTALLDIR was given, GIVENFOLDER is empty and D:\Cards is used; a given folder wins. Action
  // 799 raises the install level before costing, which selects the features: at 1000 the
  // DesktopShortcut feature is taken in. Action 1300 comes after CostFinalize, when INSTALLDIR is
  // resolved.
  for (const char* sequence : {"InstallExecuteSequence", "InstallUISequence"})
    wxs << "    <" << sequence << ">\n"
        << "      <Custom Action=\"KeepGivenFolder\" Sequence=\"49\"/>\n"
        << "      <Custom Action=\"UseEarlierFolder\" Sequence=\"51\">PACKAGEFOLDER AND NOT GIVENFOLDER</Custom>\n"
        << "      <Custom Action=\"WithDesktopShortcut\" Sequence=\"799\">DESKTOP = \"1\"</Custom>\n"
        << (std::string(sequence) == "InstallExecuteSequence"
                ? "      <Custom Action=\"SetInstallLocation\" Sequence=\"1300\"/>\n"
                : "")
        << "    </" << sequence << ">\n";
  // Nesting the components here makes INSTALLDIR their folder. The menu and desktop folders are
  // declared empty because the shortcuts name them by id.
  wxs << "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
      << "      <Directory Id=\"ProgramFilesFolder\">\n"
      << "        <Directory Id=\"INSTALLDIR\" Name=\"" << Xml(kiv::kProductName) << "\">\n"
      << components.str() << desktop << "        </Directory>\n"
      << "      </Directory>\n"
      << "      <Directory Id=\"ProgramMenuFolder\"/>\n"
      << "      <Directory Id=\"DesktopFolder\"/>\n"
      << "    </Directory>\n"
      << "    <Feature Id=\"Product\" Level=\"1\">\n"
      << refs.str() << "    </Feature>\n"
      << "    <Feature Id=\"DesktopShortcut\" Level=\"1000\">\n"
      << "      <ComponentRef Id=\"DesktopShortcut\"/>\n"
      << "    </Feature>\n"
      << "  </Product>\n"
      << "</Wix>\n";
  return wxs.str();
}

std::vector<std::pair<std::string, std::string>> PackageProperties(const std::string& msi) {
  TScratch scratch;
  std::string output = scratch.Path() + "/msiinfo.txt";
  // Output and errors share one file, so after a failure the same file supplies the text for the
  // message.
  int status = RunTool({"msiinfo", "export", msi, "Property"}, output);
  if (status == kExitNotFound)
    throw Exception("msiinfo cannot be run: it comes with Debian's package msitools (scripts/install-deps.sh)");
  if (status != 0) throw Exception(msi + " is not a Windows Installer package msiinfo can read: " + TextOf(output));
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(TextOf(output));
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    if (n < 3) continue;  // the column names, their types, the table's name and key
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.find('\t');
    // Splits at the first tab, so "ProductVersion", a tab and "2.0" become one pair, and later
    // tabs stay in the value. Lines without a tab are passed over.
    if (tab != std::string::npos) rows.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return rows;
}

int RunMsi(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;
  std::string wrong = ReadOptions(args, {"--out", "--upgrade-code"}, operands, options);
  if (wrong.empty() && !options.count("--out")) wrong = "option --out is missing";
  if (wrong.empty() && operands.size() != 1) wrong = "wrong number of arguments";
  if (!wrong.empty()) {
    err << "fspack msi: " << wrong << "\nusage: fspack " << kMsiSynopsis << "\n";
    return kExitUsage;
  }
  try {
    const std::string& setup = operands[0];
    // A given code is checked and normalized before the setup program is opened, so a mistyped one
    // fails at once.
    std::string upgrade =
        options.count("--upgrade-code") ? CanonicalGuid(options["--upgrade-code"]) : ProductUpgradeCode();
    setupdata::Release release = CheckBuiltSetup(setup);
    TPendingFile package(options["--out"]);
    TScratch scratch;
    std::vector<PackageFile> files = InstalledFiles(setup, scratch);
    std::string wxs = scratch.Path() + "/product.wxs", built = scratch.Path() + "/product.msi";
    // The stream is a temporary, closed at the end of this statement, so the source is complete on
    // disk before wixl reads it. It lies at the top of scratch because the files' paths are
    // relative to that folder.
    std::ofstream(wxs, std::ios::binary) << PackageSource(release, upgrade, files);
    std::string log = scratch.Path() + "/wixl.txt";
    int status = RunTool({"wixl", "-a", "x86", "-o", built, wxs}, log);
    if (status == kExitNotFound)
      throw Exception("wixl cannot be run: it comes with Debian's package wixl (scripts/install-deps.sh)");
    // Success needs both a zero status and the file itself; otherwise wixl's own output goes into
    // the message.
    if (status != 0 || !files::Exists(built))
      throw Exception(Format("wixl failed (exit status %d): %s", status, TextOf(log).c_str()));
    // The result is copied, not renamed, since the scratch folder may lie on another file system
    // than the output.
    TFileStream in(built, FileMode::OpenRead);
    package.Stream().CopyFrom(in, in.Size());
    package.Commit();
    out << package.FinalPath() << "\n";
    return kExitOk;
  } catch (const std::exception& e) {
    err << "fspack msi: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace fspack
