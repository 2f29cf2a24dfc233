// One table of product archives for the rule that the packer and setup share
// (zip/format/entry_names.h CheckInstallable): the packer's test runs each
// through `fspack build` natively, TZipMaster's test through CheckEntries
// under Wine, and both must give the verdict written here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace installrule {

struct Case {
  const char* what;
  std::vector<std::string> names;  // beside "KIV Quindex.exe" and "uninstall.exe", which come first
  std::string refusal;             // the message, or "" for an archive that installs
};

inline std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A zip archive of empty stored entries under these names (UTF-8, flagged
// so), written field by field: a writer that checks names would refuse the
// colliding ones.
inline std::string ArchiveOf(const std::vector<std::string>& names) {
  std::string out, directory;
  auto put = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
  };
  for (const std::string& name : names) {
    uint32_t offset = uint32_t(out.size());
    put(out, 0x04034b50, 4);
    put(out, 20, 2);       // version needed
    put(out, 0x0800, 2);   // UTF-8 name
    put(out, 0, 2);        // stored
    put(out, 0, 4);        // time, date
    put(out, 0, 4);        // CRC
    put(out, 0, 4);        // sizes
    put(out, 0, 4);
    put(out, uint32_t(name.size()), 2);
    put(out, 0, 2);
    out += name;
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);  // made by
    put(directory, 20, 2);
    put(directory, 0x0800, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, 0, 4);
    put(directory, 0, 4);
    put(directory, 0, 4);
    put(directory, uint32_t(name.size()), 2);
    put(directory, 0, 2);   // extra
    put(directory, 0, 2);   // comment
    put(directory, 0, 2);   // disk
    put(directory, 0, 2);   // internal attributes
    put(directory, name.back() == '/' ? 0x10 : 0, 4);
    put(directory, offset, 4);
    directory += name;
  }
  uint32_t directory_at = uint32_t(out.size());
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // disks
  put(out, uint32_t(names.size()), 2);
  put(out, uint32_t(names.size()), 2);
  put(out, uint32_t(directory.size()), 4);
  put(out, directory_at, 4);
  put(out, 0, 2);
  return out;
}

// The archive of a case: the two programs, then its names.
inline std::string ArchiveOf(const Case& c) {
  std::vector<std::string> names = {"KIV Quindex.exe", "uninstall.exe"};
  names.insert(names.end(), c.names.begin(), c.names.end());
  return ArchiveOf(names);
}

inline std::vector<Case> Cases() {
  const std::string same = "\" would be written under the same name";
  const std::string own = "\" has the name of a file setup writes itself";
  const std::string direction = "\" holds a character that changes the direction of text, so its name would not show as it is";
  return {
      {"plain files", {"readme.txt", "Quindex \xCF\x83.chm", "\xC3\xA9t\xC3\xA9.kiv"}, ""},
      {"case alone", {"Readme.txt", "README.TXT"}, "Zip entries \"Readme.txt\" and \"README.TXT" + same},
      // Both sigmas fold to capital sigma, dotless i to I, as the table says.
      {"final and medial sigma", {"\xCF\x83.txt", "\xCF\x82.txt"},
       "Zip entries \"\xCF\x83.txt\" and \"\xCF\x82.txt" + same},
      {"dotless i and I", {"f\xC4\xB1le.txt", "FILE.txt"}, "Zip entries \"f\xC4\xB1le.txt\" and \"FILE.txt" + same},
      {"accented letters", {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT"},
       "Zip entries \"\xC3\xA9t\xC3\xA9.txt\" and \"\xC3\x89T\xC3\x89.TXT" + same},
      {"a program beside itself", {"kiv quindex.EXE"}, "Zip entries \"KIV Quindex.exe\" and \"kiv quindex.EXE" + same},
      {"the zip library", {"zipdll.dll"}, "Zip entry \"zipdll.dll" + own},
      {"the unzip library", {"UNZDLL.DLL"}, "Zip entry \"UNZDLL.DLL" + own},
      {"the install list", {"Install.lst"}, "Zip entry \"Install.lst" + own},
      {"the install's temporary name", {"~kqold0.tmp"}, "Zip entry \"~kqold0.tmp" + own},
      {"a payload file's temporary name", {"~FS370.dll"}, "Zip entry \"~FS370.dll" + own},
      {"a right-to-left override", {"report\xE2\x80\xAEtxt.exe"}, "Zip entry \"report\xE2\x80\xAEtxt.exe" + direction},
      {"a right-to-left mark", {"a\xE2\x80\x8F.txt"}, "Zip entry \"a\xE2\x80\x8F.txt" + direction},
      {"a first-strong isolate", {"b\xE2\x81\xA8.txt"}, "Zip entry \"b\xE2\x81\xA8.txt" + direction},
      {"an Arabic letter mark", {"c\xD8\x9C.txt"}, "Zip entry \"c\xD8\x9C.txt" + direction},
      {"a device name", {"nul.txt"}, "Refused zip entry name \"nul.txt\""},
      {"the longest name", {Repeat("a", 124) + ".txt", Repeat("\xC3\xA9", 124) + ".txt"}, ""},
      {"one character longer", {Repeat("\xC3\xA9", 125) + ".txt"},
       "Zip entry \"" + Repeat("\xC3\xA9", 125) + ".txt\" has a name longer than 128 characters"},
  };
}

}  // namespace installrule
