// fspack msi: a Windows Installer package of what a setup program made by
// fspack build installs, for the deployment engines that take only such
// packages (Group Policy software installation) or prefer them:
//
//   fspack msi SETUP --out FILE.msi [--upgrade-code GUID]
//
// The package is per-machine (ALLUSERS=1) and installs the archive's files
// and the zip component's two libraries into [ProgramFilesFolder]\KIV
// Quindex (INSTALLDIR, a public property: INSTALLDIR=<folder> on msiexec's
// command line moves it), each file its own component with the file as its
// key path, so that Windows Installer's repair and self-healing work. It
// writes the values setup writes there: the App Paths entry (default value
// the executable, "Path" the folder, which Windows Installer writes with a
// trailing backslash), the ".kiv" association, the installed version under
// HKEY_LOCAL_MACHINE\SOFTWARE\KIV Quindex, beside it the package's own
// ProductCode (kiv::kPackageProductCodeValue: how setup and the uninstaller
// know a package installation), and a Start-menu shortcut in
// ProgramMenuFolder, with a desktop one in DesktopFolder when DESKTOP=1 is
// given; with ALLUSERS=1 Windows resolves both to the common folders.
// Windows Installer writes its own uninstall entry under the ProductCode,
// with the setup program's version and publisher.
//
// The UpgradeCode is the product's (derived from its name) unless given;
// the ProductCode is derived from the UpgradeCode and the version, new for
// each version, and so is each component's code from the UpgradeCode and the
// file's name, the same for every version. A newer package replaces an
// older one (a major upgrade); an older one stops with a message that says
// so, and so does any package where setup.exe has installed the product
// machine-wide (its uninstall entry names its uninstaller). Both stop with
// 1603. The package never restarts Windows (REBOOT=ReallySuppress).
//
// It is built by Debian's wixl (package wixl) from WiX source that fspack
// writes; the output appears only once it is complete.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "filestore/SetupData.h"

namespace fspack {

inline constexpr const char* kMsiSynopsis = "msi SETUP --out FILE.msi [--upgrade-code GUID]";
inline constexpr const char* kMsiSummary =
    "write the per-machine Windows Installer package (built by wixl) of the files setup program SETUP installs, "
    "for its version; the UpgradeCode is the product's unless given";

// A GUID as Windows Installer writes it, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper case: the first 16 bytes of the SHA-256 of text, marked as a UUID
// of RFC 9562's version 8 (one of the application's own making).
std::string NameGuid(const std::string& text);
// The product's UpgradeCode: NameGuid of its name.
std::string ProductUpgradeCode();
// The ProductCode of the package of version with upgrade_code.
std::string ProductCodeOf(const std::string& upgrade_code, const std::string& version);
// text as a GUID in the form above, with or without its braces, hex digits
// in either case; raises Exception naming it otherwise.
std::string CanonicalGuid(const std::string& text);

struct PackageFile {
  std::string name;    // as installed ("KIV Quindex.exe")
  std::string source;  // where wixl reads it
};

// The WiX source of the package for release, with these files (the product's
// executable among them, by kiv::kExecutableName in any case).
std::string PackageSource(const setupdata::Release& release, const std::string& upgrade_code,
                          const std::vector<PackageFile>& files);

// Runs "fspack msi" with the arguments after the command's name; returns
// fspack's exit code and prints the package's path to out.
int RunMsi(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A package's Property table rows as "msiinfo export" (Debian's msitools)
// prints them; raises Exception when the file cannot be read so.
std::vector<std::pair<std::string, std::string>> PackageProperties(const std::string& msi);

}  // namespace fspack
