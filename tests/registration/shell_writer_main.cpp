// Registers the product as a fresh installation into "C:\Program Files\KIV
// Quindex" with every option, makes three more shortcuts in the folder named
// on the command line, and writes there what the program itself reads back,
// so that shell_check.sh can compare it with what Wine's own reg and the lnk
// parser lnkinfo see. With --forget it removes the product's keys and
// shortcuts again, leaving the prefix as other tests expect it.
//   registration_shell_writer.exe FOLDER | --forget
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/exceptions.h"
#include "platform/win/handles.h"
#include "registration/install.h"
#include "tests/registration/machine_state.h"

namespace {
struct Value {
  const char* root;
  HKEY hkey;
  const char* key;
  const char* name;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: registration_shell_writer FOLDER | --forget\n");
    return 2;
  }
  if (std::string(argv[1]) == "--forget") {
    ForgetProduct();
    return 0;
  }
  const std::string folder = std::string(argv[1]) + "\\";
  unique_couninitialize com;
  try {
    ForgetProduct();
    RegisterProduct("C:\\Program Files\\KIV Quindex", true, true, true);
    CreateShellLink("C:\\Apps\\Notes\\Notes.exe", "", folder + "upper.LNK", "Upper case");
    CreateShellLink("C:\\Apps\\Notes\\Notes.exe", "", folder + "lower.lnk", "Lower case");
    CreateShellLink("C:\\Apps\\Notes\\Notes.exe", "/open \"a b.kiv\"", folder + "mixed.Lnk", "Mixed case");

    const Value values[] = {
        {"HKLM", HKEY_LOCAL_MACHINE, kAppPathKey, ""},
        {"HKLM", HKEY_LOCAL_MACHINE, kAppPathKey, "Path"},
        {"HKLM", HKEY_LOCAL_MACHINE, kUninstallEntryKey, "DisplayName"},
        {"HKLM", HKEY_LOCAL_MACHINE, kUninstallEntryKey, "UninstallString"},
        {"HKLM", HKEY_LOCAL_MACHINE, kVersionKey, "InstalledVersion"},
        {"HKCU", HKEY_CURRENT_USER, kVersionKey, "InstalledVersion"},
        {"HKCR", HKEY_CLASSES_ROOT, ".kiv", ""},
        {"HKCR", HKEY_CLASSES_ROOT, "KIV file", ""},
        {"HKCR", HKEY_CLASSES_ROOT, "KIV file\\Shell\\Open\\command", ""},
        {"HKCR", HKEY_CLASSES_ROOT, "KIV file\\DefaultIcon", ""},
    };
    std::ofstream reads(folder + "own-reads.txt", std::ios::binary);
    for (const Value& v : values)
      reads << v.root << '\\' << v.key << '\t' << v.name << '\t' << ReadRegString(v.hkey, v.key, v.name) << '\n';
    if (!reads) {
      std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
      return 1;
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
