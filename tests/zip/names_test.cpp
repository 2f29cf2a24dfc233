// How entry names are decoded, and where entries land, with and without
// their folders.
#include <gtest/gtest.h>

#include "tests/zip/memory_target.h"
#include "tests/zip/test_util.h"
#include "zip/format/entry_names.h"
#include "zip/format/name_encoding.h"
#include "zip/format/utf8.h"
#include "zip/format/zip_error.h"
#include "zip/format/zip_reader.h"

using namespace ziptest;

namespace {

// Stands for a refusal in the expected columns of both tables below. It can't be confused with a
// real landing, because a name holding '<' is itself refused, as the "angle<.txt" row shows.
const char kRefused[] = "<refused>";

// Folds the parts from TargetPath into one string so a table row can hold the whole path. '|' is
// unambiguous as the separator since no accepted part can contain it. An empty list of parts gives
// "", meaning the entry is skipped, which is a different outcome from a refusal.
std::string Landing(const std::string& name, bool keep_folders) {
  try {
    std::string out;
    for (const auto& part : entrynames::TargetPath(name, keep_folders)) out += (out.empty() ? "" : "|") + part;
    return out;
  } catch (const EZipFault& e) {
    // Any other fault code fails the test here, yet the function still returns, so the remaining
    // rows are checked too.
    EXPECT_EQ(int(ZipFault::RefusedName), int(e.Fault()));
    return kRefused;
  }
}

}  // namespace

// Without folders only the last part is judged: "../../evil.txt" lands as "evil.txt" and
// "docs/\xFF/a.txt" as "a.txt". With folders every part must pass, so both are refused. A trailing
// separator marks a folder entry, which flat extraction skips even when its name is bad: "../"
// gives "", while "docs/.." ends in a real last part and is refused both ways.
TEST(EntryNames, LandingPlaces) {
  struct {
    // Both '/' and '\' separate parts. Device names are matched in any case, on what precedes the
    // first dot and with trailing spaces ignored, so "prn.log.txt" and "AUX .txt" are refused, but
    // "com10.txt" and "CONSOLE.txt" are ordinary names.
    std::string name;
    std::string flat;    // "" means skipped
    // The parts joined by '|', so "docs|readme.txt" is a file inside one folder.
    std::string folders;
  } cases[] = {
      {"readme.txt", "readme.txt", "readme.txt"},
      {"docs/readme.txt", "readme.txt", "docs|readme.txt"},
      {"docs\\deep\\readme.txt", "readme.txt", "docs|deep|readme.txt"},
      {"../../evil.txt", "evil.txt", kRefused},
      {"..\\..\\evil.txt", "evil.txt", kRefused},
      {"/etc/passwd", "passwd", kRefused},
      {"C:\\Windows\\evil.dll", "evil.dll", kRefused},
      {"a/../b.txt", "b.txt", kRefused},
      {"a/./b.txt", "b.txt", kRefused},
      {"a//b.txt", "b.txt", kRefused},
      {"docs/", "", "docs"},
      {"docs/deep/", "", "docs|deep"},
      {"../", "", kRefused},
      {"", kRefused, kRefused},
      {"docs/..", kRefused, kRefused},
      {"docs/.", kRefused, kRefused},
      {"file.txt:stream", kRefused, kRefused},
      {std::string("tab\there"), kRefused, kRefused},
      {std::string("del\x7F"), kRefused, kRefused},
      {"what?.txt", kRefused, kRefused},
      {"star*.txt", kRefused, kRefused},
      {"pipe|.txt", kRefused, kRefused},
      {"quote\".txt", kRefused, kRefused},
      {"angle<.txt", kRefused, kRefused},
      {"ends.", kRefused, kRefused},
      {"ends ", kRefused, kRefused},
      {"CON", kRefused, kRefused},
      {"con.txt", kRefused, kRefused},
      {"Nul", kRefused, kRefused},
      {"prn.log.txt", kRefused, kRefused},
      {"aux ", kRefused, kRefused},
      {"AUX .txt", kRefused, kRefused},
      {"COM1", kRefused, kRefused},
      {"com9.dat", kRefused, kRefused},
      {"LPT0", kRefused, kRefused},
      {"lpt\xC2\xB9", kRefused, kRefused},  // superscript one
      {"COM\xC2\xB2.txt", kRefused, kRefused},
      {"com\xC2\xB3", kRefused, kRefused},
      {"com\xC2\xB4", "com\xC2\xB4", "com\xC2\xB4"},  // an acute accent, no digit
      {"LPT\xE2\x81\xB4", "LPT\xE2\x81\xB4", "LPT\xE2\x81\xB4"},  // superscript four: no device
      {"lpt\xB9", kRefused, kRefused},  // not UTF-8
      {"caf\xE9.txt", kRefused, kRefused},
      {"\xC0\xAF.txt", kRefused, kRefused},  // an overlong '/'
      {"\xED\xA0\x80.txt", kRefused, kRefused},  // a surrogate
      {"docs/\xFF/a.txt", "a.txt", kRefused},
      {"~kqzip0.tmp", kRefused, kRefused},  // extraction's temporary files
      {"docs/~KQZIP12.TMP", kRefused, kRefused},
      {"~kqzip.tmp", "~kqzip.tmp", "~kqzip.tmp"},
      {"~kqzip1a.tmp", "~kqzip1a.tmp", "~kqzip1a.tmp"},
      {"~kqzip1.tmp.txt", "~kqzip1.tmp.txt", "~kqzip1.tmp.txt"},
      {"CONIN$", kRefused, kRefused},
      {"conout$.x", kRefused, kRefused},
      {"nul/readme.txt", "readme.txt", kRefused},  // a device as a folder
      {"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
      {"com10.txt", "com10.txt", "com10.txt"},
      {"COMA", "COMA", "COMA"},
      {"a..b.txt", "a..b.txt", "a..b.txt"},
      {".hidden", ".hidden", ".hidden"},
      {"...x", "...x", "...x"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"\xD0\x9F\xD1\x80\xD0\xBE/\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
       "\xD0\x9F\xD1\x80\xD0\xBE|\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"\xF0\x9F\x93\x81.txt", "\xF0\x9F\x93\x81.txt", "\xF0\x9F\x93\x81.txt"},  // beyond the BMP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.flat, Landing(c.name, false));
    EXPECT_EQ(c.folders, Landing(c.name, true));
  }
}

namespace {

// "Программы" and "日本", as UTF-8.
const std::string kCyrillic = "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B";
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC";

// An entry stored under exactly these name bytes. Its content repeats the raw bytes, not the
// decoded name, so a test can recognise the file wherever it lands. The host goes in the high byte
// of made_by, where decoding looks for the system that wrote the name: host 3 (Unix) gives 3 * 256
// + 30 = 798, and the default 0 is MS-DOS.
RawEntry Named(const std::string& raw, uint16_t flags, const std::string& extra = "", uint8_t host = 0) {
  RawEntry e = Entry(raw, "content of " + raw);
  e.flags = flags;
  e.extra = extra;
  e.made_by = uint16_t(host << 8 | 30);
  return e;
}

}  // namespace

// The rows fix an order of precedence: the UTF-8 flag, then a Unicode Path field, then UTF-8 bytes
// from a Unix or macOS host, then code page 437. A field counts only if its version is right, its
// CRC matches the raw name and its text is UTF-8; otherwise decoding falls through, and "\x81"
// "ber.txt" becomes "über.txt". A field that does count is still subject to the landing rules, so
// one naming NUL.txt is refused.
TEST(EntryNames, DecodedByFlagUnicodePathFieldOrCodePage437) {
  const uint16_t utf8 = 0x0800;
  struct {
    const char* what;
    RawEntry entry;
    std::string name;  // decoded; kRefused when the archive is refused
  } cases[] = {
      {"UTF-8 flag", Named(kCyrillic + ".txt", utf8), kCyrillic + ".txt"},
      {"UTF-8 flag, plain ASCII", Named("plain.txt", utf8), "plain.txt"},
      {"UTF-8 flag wins over a Unicode Path field",
       Named(kJapanese + ".txt", utf8, UnicodePathField(kJapanese + ".txt", "other.txt")), kJapanese + ".txt"},
      {"Unicode Path field", Named("\x93\x96.txt", 0, UnicodePathField("\x93\x96.txt", kJapanese + ".txt")),
       kJapanese + ".txt"},
      {"Unicode Path field whose CRC is of another name",
       Named("\x81" "ber.txt", 0, UnicodePathField("uber.txt", kCyrillic + ".txt")), "\xC3\xBC" "ber.txt"},
      {"Unicode Path field of another version",
       Named("\x81" "ber.txt", 0, UnicodePathField("\x81" "ber.txt", kCyrillic + ".txt", 2)), "\xC3\xBC" "ber.txt"},
      {"Unicode Path field that is not UTF-8",
       Named("\x81" "ber.txt", 0, UnicodePathField("\x81" "ber.txt", "\xFF.txt")), "\xC3\xBC" "ber.txt"},
      {"Unicode Path field naming a device", Named("ok.txt", 0, UnicodePathField("ok.txt", "NUL.txt")), kRefused},
      {"code page 437", Named("\x81" "ber.txt", 0), "\xC3\xBC" "ber.txt"},
      {"code page 437 box and Greek", Named("\xC9\xCD\xBB \xE0\xE1\xE2.txt", 0),
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xCE\xB1\xC3\x9F\xCE\x93.txt"},
      {"code page 437 0xFF, a no-break space", Named("end\xFF", 0), "end\xC2\xA0"},
      {"UTF-8 bytes from MS-DOS are code page 437", Named("\xC3\xA9.txt", 0), "\xE2\x94\x9C\xE2\x8C\x90.txt"},
      {"UTF-8 bytes from Unix", Named(kCyrillic + ".txt", 0, "", 3), kCyrillic + ".txt"},
      {"UTF-8 bytes from macOS", Named(kJapanese + ".txt", 0, "", 19), kJapanese + ".txt"},
      {"other bytes from Unix are code page 437", Named("\x81" "ber.txt", 0, "", 3), "\xC3\xBC" "ber.txt"},
      {"a Unicode Path field wins over Unix bytes",
       Named(kCyrillic, 0, UnicodePathField(kCyrillic, kJapanese), 3), kJapanese},
      {"UTF-8 flag on bytes that are not UTF-8", Named("caf\xE9.txt", utf8), kRefused},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawZip z = BuildRaw({c.entry});
    MemoryZipSource source(reinterpret_cast<const uint8_t*>(z.bytes.data()), z.bytes.size());
    // Reading happens outside the try block: an archive with a name that will be refused must
    // still open and list its entry, and the refusal comes only from extraction.
    ZipReader reader(source);
    ASSERT_EQ(1u, reader.Entries().size());
    // The stored bytes stay available unchanged, whichever way the name was decoded.
    EXPECT_EQ(c.entry.name, reader.Entries()[0].raw_name);
    MemoryTarget target;
    try {
      ExtractArchive(reader, target, ExtractOptions());
      // Also catches a row that should have been refused but was extracted, since no decoded name
      // equals kRefused.
      EXPECT_EQ(c.name, reader.Entries()[0].name);
      // Checked before the look-up below, because operator[] on a map would quietly insert an
      // empty file for a missing name.
      ASSERT_EQ(1u, target.files.count(c.name));
      EXPECT_EQ("content of " + c.entry.name, target.files[c.name]);
    } catch (const EZipFault& e) {
      EXPECT_EQ(kRefused, c.name) << e.Message();
      EXPECT_EQ(int(ZipFault::RefusedName), int(e.Fault()));
      EXPECT_TRUE(target.files.empty());
    }
  }
  // The refused name is shown with its stray byte escaped, so the message is UTF-8.
  RawZip bad = BuildRaw({Named("caf\xE9.txt", utf8)});
  MemoryZipSource source(reinterpret_cast<const uint8_t*>(bad.bytes.data()), bad.bytes.size());
  ZipReader reader(source);
  MemoryTarget target;
  try {
    ExtractArchive(reader, target, ExtractOptions());
    // Without this, an archive extracted with no exception would pass the test unnoticed.
    ADD_FAILURE() << "accepted";
  } catch (const EZipFault& e) {
    EXPECT_EQ("Refused zip entry name \"caf\\xE9.txt\"", e.Message());
  }
}

TEST(EntryNames, CodePage437TableIsComplete) {
  // A machine without python3 fails this test instead of skipping it.
  ASSERT_TRUE(HaveTool("python3"));
  // Python's own cp437 codec is the reference for the upper half.
  TempDir dir;
  // Writing to sys.stdout.buffer sends the UTF-8 bytes as they are, untouched by the locale's
  // encoding or newline translation.
  ASSERT_EQ(0, Shell("python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp437').encode())\" > '" +
                     (dir / "cp437") + "'"));
  std::string all;
  // Appending one char at a time keeps byte 0 in the string, where a C string literal would end.
  for (int c = 0; c < 256; ++c) all += char(c);
  std::string expected = ReadFile(dir / "cp437");
  // Python maps 0x7F to itself as well; the lower half is ASCII in both.
  EXPECT_EQ(expected, nameencoding::Cp437ToUtf8(all));
  EXPECT_TRUE(utf8::IsValid(nameencoding::Cp437ToUtf8(all)));
}

// Rows sit on either side of each change in sequence length. An overlong form carries a value that
// fits fewer bytes: C1 BF decodes to 0x7F, which one byte holds. F4 90 80 80 would be 0x110000,
// one past the last code point.
TEST(EntryNames, Utf8AtItsBoundaries) {
  struct {
    // A hex escape swallows every hex digit after it, so a literal is split where the next letter
    // is one, as in "\xA5" "b".
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"\x7F", true},
      {"\xC2\x80", true},           // U+0080, the first two-byte form
      {"\xC1\xBF", false},          // U+007F overlong
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\x9F\xBF", false},      // U+07FF overlong
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF, before the surrogates
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xEE\x80\x80", true},       // U+E000
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x8F\xBF\xBF", false},  // U+FFFF overlong
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last
      {"\xF4\x90\x80\x80", false},  // beyond it
      {"\xF5\x80\x80\x80", false},
      {"\xE6\x97", false},          // cut short
      {"\x80", false},              // a continuation byte alone
      {"a\xE6\x97\xA5" "b", true},
      {"\xE6\x97\xA5\xA5", false},  // one continuation byte too many
  };
  for (const auto& c : cases) {
    // Quoted rather than raw, since many rows are deliberately not UTF-8.
    SCOPED_TRACE(zipfault::Quoted(c.bytes));
    EXPECT_EQ(c.valid, utf8::IsValid(c.bytes));
  }
}
