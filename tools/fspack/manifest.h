// fspack manifest: the three-file manifest (version, default locale,
// installer; manifest schema 1.6.0) that the Windows Package Manager takes in
// its community repository, for a setup program made by fspack build:
//
//   fspack manifest SETUP --out DIR [--url URL] [--id PUBLISHER.PACKAGE]
//
// writes, under DIR, the repository's layout
//   manifests/<first letter of the id, lower case>/<Publisher>/<Package>/<version>/
//     <id>.yaml  <id>.locale.en-US.yaml  <id>.installer.yaml
// (an id of more than two parts gets one folder per part). The installer
// file holds SETUP's SHA-256 (upper-case hex), the switches of the setup
// program quoted so that they work joined with spaces around paths with
// spaces, its exit codes as the package manager's responses, and one
// installer per scope (machine with /ALLUSERS, user with /CURRENTUSER).
// The version and the publisher are those the setup program carries
// (fspack build --version, --publisher), which it registers; the names come
// from product/install_record.h.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "filestore/SetupData.h"

namespace fspack {

// Publisher.Package when --id is not given.
inline constexpr const char* kDefaultPackageId = "KIVSoft.KIVQuindex";
// InstallerUrl when --url is not given: a placeholder the publisher must
// replace with where the setup program can be downloaded.
inline constexpr const char* kPlaceholderUrl = "https://example.com/replace-with-the-download-url/setup.exe";

inline constexpr const char* kManifestSynopsis =
    "manifest SETUP --out DIR [--url URL] [--id PUBLISHER.PACKAGE] [--msi FILE.msi --msi-url URL]";
inline constexpr const char* kManifestSummary =
    "write the Windows Package Manager manifest (schema 1.6.0: version, default locale and installer files) of "
    "setup program SETUP under DIR/manifests/.../<its version>; the id defaults to KIVSoft.KIVQuindex, the URL to a placeholder "
    "that must be replaced before the manifest is submitted; with --msi, the Windows Installer package of the same "
    "version (fspack msi) is a second installer, downloaded from --msi-url";

// The three files' texts, for an installer of this release with this digest
// (64 hex digits, either case) at this URL.
struct Manifest {
  std::string folder;  // relative to DIR, '/'-separated: "manifests/k/KIVSoft/KIVQuindex/2.0" for version 2.0
  std::string version_name, locale_name, installer_name;
  std::string version, locale, installer;
};
// The Windows Installer package of the same version, a second installer
// beside the setup program's: per machine, its ProductCode and UpgradeCode
// in its uninstall entry.
struct MsiInstaller {
  std::string url;
  std::string sha256_hex;
  std::string product_code, upgrade_code;
};

// Raises Exception when the id is not two to eight dot-separated parts of 1
// to 32 characters without spaces or \ / : * ? " < > |, or begins with a
// character outside ASCII (its lower case names the letter folder), and when
// the URL is empty, holds a control character (below 0x20, or 0x7F) or is
// not an https:// address.
// With a package, the setup program's return codes and installer type are
// its installers' own, not the package's.
Manifest MakeManifest(const std::string& id, const std::string& url, const std::string& sha256_hex,
                      const setupdata::Release& release, const MsiInstaller* msi = nullptr);

// Runs "fspack manifest" with the arguments after the command's name;
// returns fspack's exit code (kExitOk, kExitFailure, kExitUsage) and prints
// each file written to out.
int RunManifest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fspack
