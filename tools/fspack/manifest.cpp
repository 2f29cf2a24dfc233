// The package manager's manifest of a setup program; layout and contents in
// manifest.h.
#include "tools/fspack/manifest.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "platform/exceptions.h"
#include "platform/sha256.h"
#include "platform/streams.h"
#include "product/install_record.h"
#include "tools/fspack/fspack.h"
#include "tools/fspack/msi.h"
#include "tools/fspack/pending_file.h"
#include "zip/format/zip_error.h"

namespace fspack {
namespace {

// Builds the three YAML texts of a Windows Package Manager manifest and writes them into the
// repository's folder layout. RunManifest reads the options, takes the release and digest from the
// setup program and, with --msi, version and codes from the Windows Installer package, and hands
// them to MakeManifest. MakeManifest touches no file: it checks its arguments, derives folder and
// file names from the id and version, and returns the texts. RunManifest writes them as pending
// files and commits these after the last one is written. Errors reach RunManifest as exceptions
// and become exit codes.
constexpr const char* kManifestVersion = "1.6.0";
constexpr const char* kLocale = "en-US";
constexpr const char* kSchemaBase = "https://aka.ms/winget-manifest.";

// What the setup program's switches are, as the package manager passes them.
// Paths are put in for the tokens and the switches joined with spaces, so a
// switch that takes a path is quoted whole.
constexpr const char* kSilentSwitches = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
constexpr const char* kProgressSwitches = "/SILENT /SUPPRESSMSGBOXES /NORESTART";
// The double quotes belong to the switch: with the folder C:\Program Files\Cards put in, the setup
// program gets one argument, /D=C:\Program Files\Cards, instead of two split at the space.
constexpr const char* kLocationSwitch = "\"/D=<INSTALLPATH>\"";
constexpr const char* kLogSwitch = "\"/LOG=<LOGPATH>\"";

// The setup program's exit codes (app/setup_main.h) that the package manager
// can act on.
const struct {
  int code;
  const char* response;
} kReturnCodes[] = {
    {2, "cancelledByUser"}, {3, "invalidParameter"}, {5, "installInProgress"},
    {6, "packageInUse"},    {7, "diskFull"},         {8, "contactSupport"},
};

// A YAML scalar in single quotes: nothing in it is read as YAML syntax.
std::string Quote(const std::string& text) {
  // A quote inside the text is doubled, the one escape this YAML style has: it's becomes 'it''s'.
  // Backslashes and double quotes stand for themselves. Line breaks pass through unchanged, which
  // is why CheckUrl refuses them in a URL.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Header(const char* created_for, const char* schema) {
  return std::string("# ") + created_for + ", written by fspack manifest\n# yaml-language-server: $schema=" +
         kSchemaBase + schema + "." + kManifestVersion + ".schema.json\n\n";
}

std::string Footer(const char* type) {
  return std::string("ManifestType: ") + type + "\nManifestVersion: " + kManifestVersion + "\n";
}

std::vector<std::string> IdParts(const std::string& id) {
  // Starting with one empty part keeps parts.back() valid from the first character on.
  // "KIVSoft.KIVQuindex" gives two parts; a leading, trailing or doubled dot leaves an empty part,
  // which the last loop refuses. The parts become folder names, hence the ban on characters that
  // Windows does not allow in them.
  std::vector<std::string> parts(1);
  for (char c : id) {
    if (c == '.') {
      parts.emplace_back();
    } else if (static_cast<unsigned char>(c) <= ' ' || std::string("\\/:*?\"<>|").find(c) != std::string::npos) {
      throw Exception("the package id \"" + id + "\" holds a character an id cannot have");
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() < 2 || parts.size() > 8)
    throw Exception("the package id \"" + id + "\" is not PUBLISHER.PACKAGE (two to eight parts separated by dots)");
  for (const std::string& part : parts)
    if (part.empty() || part.size() > 32)
      throw Exception("the package id \"" + id + "\" has an empty part or one of more than 32 characters");
  return parts;
}

// The download URL as the package manager takes it: an https:// address
// (the scheme in any case) on one line. Control characters are refused, not
// escaped: a line break would end the YAML scalar early or add a line to it.
void CheckUrl(const std::string& url) {
  if (url.empty()) throw Exception("the download URL (--url) is empty");
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw Exception(Format("the download URL %s holds a control character (shown as \\x..): no line break, tab "
                             "or other byte below 0x20, nor 0x7F, may stand in it",
                             zipfault::Quoted(url).c_str()));
  const std::string scheme = "https://";
  std::string start = url.substr(0, scheme.size());
  for (char& c : start) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (start != scheme || url.size() == scheme.size())
    throw Exception(Format("the download URL %s is not an https:// address (the package manager downloads installers "
                           "over HTTPS only)",
                           zipfault::Quoted(url).c_str()));
}

// The letter folder of the repository's layout: the id's first character in
// lower case. An id that begins with a character outside ASCII is refused
// rather than filed under a letter guessed for it: the repository's own
// check compares the folder with the id itself, so a transliteration (É to
// e) would be refused at submission, or file the package where no one looks.
std::string LetterFolder(const std::string& id) {
  // The id must not be empty here: MakeManifest calls IdParts first, which refuses an empty id.
  unsigned char first = static_cast<unsigned char>(id[0]);
  if (first >= 0x80)
    throw Exception("the package id \"" + id +
                    "\" begins with a character outside ASCII, but the repository files a package under the first "
                    "character of its id in lower case, which must be ASCII: begin the id with a letter A to Z or a "
                    "digit");
  return std::string(1, char(std::tolower(first)));
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return text;
}

std::string FileSha256(const std::string& path) {
  TFileStream in(path, FileMode::OpenRead);
  Sha256 sum;
  // Reading in chunks of 64 KiB keeps memory use independent of the file's size; a read of 0 bytes
  // ends the loop.
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t n; (n = in.Read(chunk.data(), chunk.size())) > 0;) sum.Update(chunk.data(), n);
  return Sha256::Hex(sum.Finish());
}

// The package at path as the manifest's second installer: of the setup
// program's version, or refused.
MsiInstaller PackageInstaller(const std::string& path, const std::string& url, const setupdata::Release& release) {
  // Looking up a property the package lacks yields an empty string here, so absence shows up in
  // the checks below instead of needing a test of its own.
  std::map<std::string, std::string> properties;
  for (const auto& [name, value] : PackageProperties(path)) properties[name] = value;
  if (properties["ProductVersion"] != release.version)
    throw Exception(Format("the package %s is of version %s, the setup program of version %s: give the package "
                           "fspack msi made from this setup program",
                           path.c_str(), properties["ProductVersion"].c_str(), release.version.c_str()));
  // Both codes go into the manifest exactly as read, braces included, so they are checked for that
  // form before use.
  for (const char* code : {"ProductCode", "UpgradeCode"})
    if (!kiv::IsBracedGuid(properties[code]))
      throw Exception(Format("the package %s has no %s", path.c_str(), code));
  return {url, FileSha256(path), properties["ProductCode"], properties["UpgradeCode"]};
}

}  // namespace

// Pure text building, with no file or network access. The checks on id, URL and digest come first,
// so the paths and texts below can use them without further tests.
Manifest MakeManifest(const std::string& id, const std::string& url, const std::string& sha256_hex,
                      const setupdata::Release& release, const MsiInstaller* msi) {
  std::vector<std::string> parts = IdParts(id);
  std::string letter = LetterFolder(id);
  CheckUrl(url);
  // The decoded digest is not used further: FromHex serves as the check that the text is
  // hexadecimal, and the text itself is written, in upper case.
  Sha256::Digest digest;
  if (sha256_hex.size() != 64 || !Sha256::FromHex(sha256_hex, digest))
    throw Exception("\"" + sha256_hex + "\" is not a SHA-256 digest");
  Manifest m;
  const std::string& version = release.version;
  // For id KIVSoft.KIVQuindex and version 2.0 this grows to manifests/k/KIVSoft/KIVQuindex/2.0.
  // The folders keep the id's own case; just the letter folder is lowered.
  m.folder = "manifests/" + letter;
  for (const std::string& part : parts) m.folder += "/" + part;
  m.folder += "/" + version;
  m.version_name = id + ".yaml";
  m.locale_name = id + ".locale." + kLocale + ".yaml";
  m.installer_name = id + ".installer.yaml";
  // The same two lines go into all three files, since the package manager matches the files of one
  // manifest by id and version.
  std::string identity = "PackageIdentifier: " + Quote(id) + "\nPackageVersion: " + Quote(version) + "\n";

  m.version = Header("Version file", "version") + identity + "DefaultLocale: " + kLocale + "\n" + Footer("version");

  m.locale = Header("Default locale file", "defaultLocale") + identity + "PackageLocale: " + kLocale +
             "\nPublisher: " + Quote(release.publisher) + "\nPackageName: " + Quote(kiv::kProductName) +
             "\nLicense: Proprietary\nShortDescription: " +
             Quote("A card index: cards of text kept in .kiv files, with a list of their titles.") + "\n" +
             Footer("defaultLocale");

  // The setup program's type and codes are the whole file's, or with a
  // package beside it each of its own installers'.
  std::string return_codes;
  // Built as a list at column 0, ready for the top level of the file; the branch with a package
  // indents it to sit inside an installer entry.
  for (const auto& r : kReturnCodes)
    return_codes += "- InstallerReturnCode: " + std::to_string(r.code) + "\n  ReturnResponse: " + r.response + "\n";
  std::string installer = Header("Installer file", "installer") + identity + (msi ? "" : "InstallerType: exe\n") +
                          "InstallModes:\n- interactive\n- silent\n- silentWithProgress\n"
                          "UpgradeBehavior: install\nFileExtensions:\n- " +
                          std::string(kiv::kFileExtension + 1) + "\n";
  if (!msi) installer += "ExpectedReturnCodes:\n" + return_codes;
  installer += "Installers:\n";
  // One setup program serves both scopes: the two entries share URL and digest and differ in Scope
  // and in the Custom switch that selects it.
  const struct {
    const char* scope;
    const char* custom;
  } scopes[] = {{"machine", "/ALLUSERS"}, {"user", "/CURRENTUSER"}};
  // Describes the uninstall entry by which an installed copy is recognized. An empty upgrade_code
  // leaves its line out, as for the setup program, which passes the product name as its
  // ProductCode.
  auto entry = [&](const std::string& product_code, const std::string& upgrade_code) {
    return "  AppsAndFeaturesEntries:\n  - DisplayName: " + Quote(kiv::kProductName) +
           "\n    Publisher: " + Quote(release.publisher) + "\n    DisplayVersion: " + Quote(version) +
           "\n    ProductCode: " + Quote(product_code) + "\n" +
           (upgrade_code.empty() ? std::string() : "    UpgradeCode: " + Quote(upgrade_code) + "\n");
  };
  for (const auto& s : scopes) {
    installer += std::string("- Architecture: x86\n") + (msi ? "  InstallerType: exe\n" : "") + "  Scope: " +
                 s.scope + "\n  InstallerUrl: " + Quote(url) + "\n  InstallerSha256: " + Upper(sha256_hex) +
                 "\n  InstallerSwitches:\n    Silent: " + Quote(kSilentSwitches) +
                 "\n    SilentWithProgress: " + Quote(kProgressSwitches) + "\n    InstallLocation: " +
                 Quote(kLocationSwitch) + "\n    Log: " + Quote(kLogSwitch) + "\n    Custom: " + Quote(s.custom) +
                 "\n";
    if (msi) {
      installer += "  ExpectedReturnCodes:\n";
      std::string indented = return_codes;
      // Inserts two spaces after each line break but the last, which ends the text. The step of 3
      // passes the break and the two spaces just inserted. The first line follows no break, so it
      // gets its indent from the "  " put before the whole list.
      for (size_t at = 0; (at = indented.find('\n', at)) != std::string::npos && at + 1 < indented.size(); at += 3)
        indented.insert(at + 1, "  ");
      installer += "  " + indented;
    }
    installer += entry(kiv::kProductName, "");
  }
  if (msi) {
    // The package's URL and digest pass the same checks as the setup program's before either is
    // written into the text.
    CheckUrl(msi->url);
    Sha256::Digest package_digest;
    if (msi->sha256_hex.size() != 64 || !Sha256::FromHex(msi->sha256_hex, package_digest))
      throw Exception("\"" + msi->sha256_hex + "\" is not a SHA-256 digest");
    installer += "- Architecture: x86\n  InstallerType: msi\n  Scope: machine\n  InstallerUrl: " + Quote(msi->url) +
                 "\n  InstallerSha256: " + Upper(msi->sha256_hex) + "\n  ProductCode: " + Quote(msi->product_code) +
                 "\n" + entry(msi->product_code, msi->upgrade_code);
  }
  m.installer = installer + Footer("installer");
  return m;
}

int RunManifest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;
  // The first problem found is the one reported, as each later test runs only while wrong is still
  // empty.
  std::string wrong = ReadOptions(args, {"--out", "--url", "--id", "--msi", "--msi-url"}, operands, options);
  if (wrong.empty() && !options.count("--out")) wrong = "option --out is missing";
  if (wrong.empty() && operands.size() != 1) wrong = "wrong number of arguments";
  if (wrong.empty() && options.count("--msi") != options.count("--msi-url"))
    wrong = options.count("--msi") ? "option --msi needs --msi-url" : "option --msi-url needs --msi";
  if (!wrong.empty()) {
    err << "fspack manifest: " << wrong << "\nusage: fspack " << kManifestSynopsis << "\n";
    return kExitUsage;
  }
  try {
    const std::string& setup = operands[0];
    setupdata::Release release = CheckBuiltSetup(setup);
    std::string url = options.count("--url") ? options["--url"] : kPlaceholderUrl;
    std::optional<MsiInstaller> msi;
    // Runs before any folder is created, so a package of another version is refused without
    // touching the output folder.
    if (options.count("--msi")) msi = PackageInstaller(options["--msi"], options["--msi-url"], release);
    Manifest m = MakeManifest(options.count("--id") ? options["--id"] : kDefaultPackageId, url, FileSha256(setup),
                              release, msi ? &*msi : nullptr);
    std::string folder = options["--out"] + "/" + m.folder;
    std::error_code error;
    // The overload with an error code does not throw, which lets the message below name the
    // folder. Folders that already exist are no error.
    std::filesystem::create_directories(folder, error);
    if (error) throw Exception("cannot create folder " + folder + ": " + error.message());
    const std::pair<const std::string*, const std::string*> files[] = {
        {&m.version_name, &m.version}, {&m.locale_name, &m.locale}, {&m.installer_name, &m.installer}};
    // All three texts are written to their temporary files before the first is committed, so a
    // failure while writing leaves none of them under its final name.
    std::vector<std::unique_ptr<TPendingFile>> pending;
    for (const auto& [name, text] : files) {
      pending.push_back(std::make_unique<TPendingFile>(folder + "/" + *name));
      pending.back()->Stream().WriteBuffer(text->data(), text->size());
    }
    for (auto& p : pending) {
      p->Commit();
      out << p->FinalPath() << "\n";
    }
    // The placeholder is a warning and not a failure: the manifest is complete in form, and the
    // exit code stays kExitOk.
    if (!options.count("--url"))
      err << "fspack manifest: warning: InstallerUrl is a placeholder (" << kPlaceholderUrl
          << "): give --url, or replace it, before submitting the manifest\n";
    return kExitOk;
  } catch (const std::exception& e) {
    err << "fspack manifest: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace fspack
