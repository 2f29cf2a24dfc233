/*
 * Tests the data a setup program carries behind its PE image: a header with version, publisher and
 * digest, then the form data, then whatever signing may add. WithOverlay builds such a program in
 * memory through BeginSetupData and FinishSetupData; the tests change, cut or extend its bytes and
 * read it back through OpenSetupData or ReadSetupLayout. Opening alone does not settle the matter:
 * ConfirmDigest has to follow, and Open does both and sorts the result into kinds. The CarriedForm
 * tests go one layer up, loading a streamed form with two embedded files through
 * ReadCheckedSetupData and watching the working files it leaves.
 */
#include "filestore/SetupData.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "filestore/FileSrc.h"

#include "tests/filestore/minimal_pe.h"
#include "tests/filestore/test_util.h"

using namespace testutil;

namespace {

// Compared in full by the tests, so this text and the reader's own wording have to change
// together.
const char kDamaged[] =
    "The setup program is damaged (its carried data is incomplete or altered). Please download it again.";

// A program image with an overlay carrying data, then extra bytes (as a
// signature would add).
Bytes WithOverlay(const Bytes& image, const Bytes& data, const Bytes& after = {},
                  const setupdata::Release& release = {"2.0", "KIV Soft"}) {
  TMemoryStream out;
  out.WriteBuffer(image.data(), image.size());
  // The value returned here is what FinishSetupData needs once the data has been written, so the
  // three steps keep this order.
  int64_t header = setupdata::BeginSetupData(out, release);
  out.WriteBuffer(data.data(), data.size());
  setupdata::FinishSetupData(out, header);
  // Written after FinishSetupData, so these bytes count neither in the recorded length nor in the
  // checksums. This relies on the stream standing at its end by then.
  out.WriteBuffer(after.data(), after.size());
  return out.Bytes();
}

// Reads from the current position, not from 0, until Read returns 0. Short reads are fine, as just
// the bytes delivered are appended; a chunk of 0 would end the loop at once.
Bytes ReadAll(TStream& s, size_t chunk) {
  Bytes all, part(chunk);
  for (size_t n; (n = s.Read(part.data(), chunk)) > 0;) all.insert(all.end(), part.begin(), part.begin() + n);
  return all;
}

struct Outcome {
  std::string kind;  // "ok", "damaged", "other"
  // Empty when kind is "ok", else the text of the exception.
  std::string message;
};

// Opens a setup program and confirms its data's CRC without reading it.
Outcome Open(const std::string& path) {
  try {
    // Damage may come to light while opening or while confirming, so both calls stand inside the
    // try. The stream is a temporary and is gone at the end of this statement, before a test
    // rewrites the file.
    OpenSetupData(path)->ConfirmDigest();
    return {"ok", ""};
  } catch (const EDamagedData& e) {
    // Damage is caught ahead of the general handler, so "other" is left for failures such as a
    // file that is not a setup program.
    return {"damaged", e.Message()};
  } catch (const Exception& e) {
    return {"other", e.Message()};
  }
}

}  // namespace

// Positions and sizes of the opened stream count from the start of the carried data, not of the
// file. The tail that resembles a header would mislead a reader that looked for the overlay from
// the end of the file.
TEST(SetupData, TheFormDataComesBackWhateverFollowsIt) {
  TempDir dir;
  Bytes data = TextLike(200000, 1);
  struct Case {
    const char* what;
    Bytes after;
  } cases[] = {{"nothing after", {}}, {"a certificate-like tail", Random(3000, 2)}, {"a tail like our header", FromText("KQSETUP")}};
  for (const auto& c : cases) {
    WriteFile(dir.File("setup.exe"), WithOverlay(MinimalPe(), data, c.after));
    std::unique_ptr<TStream> s = OpenSetupData(dir.File("setup.exe"));
    EXPECT_EQ(s->Position(), 0) << c.what;
    EXPECT_EQ(s->Size(), int64_t(data.size())) << c.what;
    // The sizes cover uneven and oversized reads: 7 leaves a last read of 3 bytes out of 200000,
    // and 300000 asks for more than the data holds, which must not bring in bytes of the tail.
    for (size_t chunk : {size_t(1), size_t(7), size_t(65536), size_t(300000)}) {
      s->SetPosition(0);
      EXPECT_EQ(ReadAll(*s, chunk), data) << c.what << ", chunks of " << chunk;
    }
    // Seeking about inside the window, as the form reader does.
    s->SetPosition(150000);
    uint8_t b;
    ASSERT_EQ(s->Read(&b, 1), 1u);
    EXPECT_EQ(b, data[150000]);
    s->SetPosition(3);
    ASSERT_EQ(s->Read(&b, 1), 1u);
    EXPECT_EQ(b, data[3]);
    EXPECT_EQ(s->Write(&b, 1), 0u) << "read only";
  }
}

TEST(SetupData, AnyChangedByteOfTheOverlayIsRefused) {
  TempDir dir;
  Bytes good = WithOverlay(MinimalPe(), TextLike(1500, 3), Random(100, 4));
  // The last 100 bytes are the random tail added after the overlay, so the loop stops before them.
  size_t overlay_end = good.size() - 100;
  // The loop starts at the first byte of the header, so a single wrong byte in its signature must
  // also count as damage and not as somebody else's overlay. The two masks change one bit and all
  // eight.
  for (size_t at = kMinimalPeImageEnd; at < overlay_end; ++at) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0xFF)}) {
      Bytes bad = good;
      bad[at] ^= flip;
      WriteFile(dir.File("setup.exe"), bad);
      Outcome o = Open(dir.File("setup.exe"));
      ASSERT_EQ(o.kind, "damaged") << "byte " << at << " ^ " << int(flip) << ": " << o.message;
      ASSERT_EQ(o.message, kDamaged);
    }
  }
  // Changes after the overlay are none of its business.
  Bytes tail = good;
  tail.back() ^= 0xFF;
  WriteFile(dir.File("setup.exe"), tail);
  EXPECT_EQ(Open(dir.File("setup.exe")).kind, "ok");
}

TEST(SetupData, TheProgramItselfIsCoveredButNotWhatSigningChanges) {
  TempDir dir;
  Bytes good = WithOverlay(MinimalPe(), TextLike(800, 7));
  const size_t optional_header = 0x80 + 24;
  // The optional header starts at 0x98, which puts CheckSum at 0xD8. The data directories start 96
  // bytes in and take 8 bytes each, so entry 4, the certificate table, is at 0x118.
  const size_t checksum = optional_header + 64, certificate_entry = optional_header + 96 + 4 * 8;
  // Every byte of the sections (the program's code and data) and of the
  // headers that signing leaves alone.
  for (size_t at = 0x200; at < kMinimalPeImageEnd; ++at) {
    Bytes bad = good;
    bad[at] ^= 0x20;
    WriteFile(dir.File("setup.exe"), bad);
    Outcome o = Open(dir.File("setup.exe"));
    ASSERT_EQ(o.kind, "damaged") << "byte " << at << ": " << o.message;
  }
  // These are a byte between the DOS and PE headers, the size of code, and the size of headers,
  // which stands directly before CheckSum.
  for (size_t at : {size_t(0x40), size_t(optional_header + 4), size_t(optional_header + 60)}) {
    Bytes bad = good;
    bad[at] ^= 0x01;
    WriteFile(dir.File("setup.exe"), bad);
    EXPECT_EQ(Open(dir.File("setup.exe")).kind, "damaged") << "header byte " << at;
  }
  // What signing writes: the CheckSum and the certificate table's entry.
  Bytes signed_like = good;
  for (size_t i = 0; i < 4; ++i) signed_like[checksum + i] = uint8_t(0xA5 + i);
  // Both fields are zero in the minimal image and each byte written is nonzero, so the whole of
  // both ranges changes. The entry now points to 0x44332211, far past the end of the file, and
  // opening must still succeed.
  for (size_t i = 0; i < 8; ++i) signed_like[certificate_entry + i] = uint8_t(0x11 * (i + 1));
  WriteFile(dir.File("setup.exe"), signed_like);
  Outcome o = Open(dir.File("setup.exe"));
  EXPECT_EQ(o.kind, "ok") << o.message;
  // The byte beside each of them is covered.
  for (size_t at : {checksum - 1, checksum + 4, certificate_entry - 1, certificate_entry + 8}) {
    Bytes bad = good;
    bad[at] ^= 0x01;
    WriteFile(dir.File("setup.exe"), bad);
    EXPECT_EQ(Open(dir.File("setup.exe")).kind, "damaged") << "byte " << at;
  }
}

TEST(SetupData, TheReleaseComesBackAsItWasCarried) {
  const setupdata::Release releases[] = {
      {"2.0", "KIV Soft"},
      {"255.255.65535", std::string(setupdata::kPublisherBytes, 'P')},  // every field full
      {"0.1", "Soci\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x87"},
  };
  // The full publisher fills its field to the last byte, leaving no room for a closing zero, so
  // reading has to stop at the field's end. The third one mixes UTF-8 sequences of two, three and
  // four bytes.
  for (const auto& release : releases) {
    TMemoryStream s(WithOverlay(MinimalPe(), FromText("form"), {}, release));
    setupdata::Layout layout = setupdata::ReadSetupLayout(s, "setup.exe");
    EXPECT_EQ(layout.release.version, release.version);
    EXPECT_EQ(layout.release.publisher, release.publisher);
  }
}

TEST(SetupData, AReleaseThatCannotBeCarriedIsRefusedAndOneDamagedOnDiskToo) {
  const struct {
    setupdata::Release release;
    // A fragment the message must contain. A release accepted by mistake gives an empty message,
    // in which the fragment is not found, so that fails as well.
    const char* says;
  } refused[] = {
      {{"2", "KIV Soft"}, "the version \"2\" is not X.Y or X.Y.Z"},
      {{"2.0.0.1", "KIV Soft"}, "is not X.Y or X.Y.Z"},
      {{"2.01", "KIV Soft"}, "is not X.Y or X.Y.Z"},
      {{"256.0", "KIV Soft"}, "X and Y at most 255"},
      {{"2.0.65536", "KIV Soft"}, "Z at most 65535"},
      {{"2.a", "KIV Soft"}, "is not X.Y or X.Y.Z"},
      {{"2..1", "KIV Soft"}, "is not X.Y or X.Y.Z"},
      {{"", "KIV Soft"}, "is not X.Y or X.Y.Z"},
      {{"2.0", ""}, "the publisher is empty"},
      {{"2.0", std::string(setupdata::kPublisherBytes + 1, 'P')}, "is longer than 128 bytes"},
      {{"2.0", "KIV\nSoft"}, "without control characters"},
      {{"2.0", "KIV \xC2\x85Soft"}, "without control characters"},  // U+0085
      {{"2.0", "KIV \xC3"}, "is not UTF-8"},
      {{"2.0", "KIV \xC0\xA0"}, "is not UTF-8"},  // an overlong space
      {{"2.0", std::string("KIV\0Soft", 8)}, "without control characters"},
  };
  for (const auto& c : refused) {
    TMemoryStream out;
    std::string message = MessageOf([&] { setupdata::BeginSetupData(out, c.release); });
    EXPECT_NE(message.find(c.says), std::string::npos) << c.release.version << " / " << c.release.publisher << ": "
                                                       << message;
    EXPECT_EQ(out.Size(), 0) << "nothing written";
  }
  // Fields that fail the same rule on disk, with the digest made right: a
  // setup program no packer of ours made, so damaged.
  Bytes good = WithOverlay(MinimalPe(), TextLike(100, 9));
  const size_t version_at = kMinimalPeImageEnd + setupdata::kVersionAt;
  const size_t publisher_at = kMinimalPeImageEnd + setupdata::kPublisherAt;
  const struct {
    const char* what;
    // Offsets are within the file. The good version "2.0" takes bytes 0 to 2 of its field, so +2
    // turns it into "2.x" and +5 lies beyond the closing zero, where the padding has to stay zero.
    size_t at;
    uint8_t byte;
  } fields[] = {
      {"a letter in the version", version_at + 2, 'x'},
      {"text after the version's zero", version_at + 5, '1'},
      {"no publisher", publisher_at, 0},
      {"text after the publisher's zero", publisher_at + setupdata::kPublisherBytes - 1, 'x'},
      {"a control character in the publisher", publisher_at + 3, 0x07},
  };
  for (const auto& f : fields) {
    Bytes bad = good;
    bad[f.at] = f.byte;
    TMemoryStream fixed(bad);
    setupdata::Layout layout = setupdata::ReadImageLayout(fixed, "x");
    // Filled in by hand because ReadImageLayout is used here for the image alone, while DigestOf
    // also needs to know where the data starts.
    layout.data_offset = int64_t(kMinimalPeImageEnd + setupdata::kHeaderBytes);
    Sha256::Digest digest = setupdata::DigestOf(fixed, layout);
    // With a matching digest in place, the altered field is the one thing left to refuse.
    std::copy(digest.begin(), digest.end(), bad.begin() + ptrdiff_t(kMinimalPeImageEnd + setupdata::kDigestAt));
    TMemoryStream s(bad);
    EXPECT_EQ(MessageOf([&] { setupdata::ReadSetupLayout(s, "setup.exe"); }), kDamaged) << f.what;
  }
}

TEST(SetupData, AnOverlayOfTheEarlierFormatIsRefusedAsDamaged) {
  TempDir dir;
  for (uint8_t version : {1, 2}) {  // a CRC of the data only; no release carried
    Bytes old = WithOverlay(MinimalPe(), TextLike(100, 8));
    // Byte 8 of the header holds the format number. Nothing else is changed, so the rest keeps the
    // present layout.
    old[kMinimalPeImageEnd + 8] = version;
    WriteFile(dir.File("setup.exe"), old);
    Outcome o = Open(dir.File("setup.exe"));
    EXPECT_EQ(o.kind, "damaged") << int(version);
    EXPECT_EQ(o.message, kDamaged) << int(version);
  }
}

TEST(SetupData, ACutOffFileIsRefused) {
  TempDir dir;
  Bytes good = WithOverlay(MinimalPe(), TextLike(5000, 5));
  const size_t header_end = kMinimalPeImageEnd + setupdata::kHeaderBytes;
  // The kind turns on single bytes: a file that ends exactly with its sections looks like a plain
  // program and is "other", while one byte of the header behind them already makes it a damaged
  // setup program.
  struct Case {
    size_t length;
    const char* kind;
  } cases[] = {
      {0x300, "damaged"},                       // inside the sections
      {kMinimalPeImageEnd - 1, "damaged"},      // one byte short of them
      {kMinimalPeImageEnd, "other"},            // no overlay left at all
      {kMinimalPeImageEnd + 1, "damaged"},      // inside the magic
      {header_end - 1, "damaged"},              // inside the header
      {header_end, "damaged"},                  // no data
      {header_end + 2500, "damaged"},
      {good.size() - 1, "damaged"},             // one byte short
  };
  for (const auto& c : cases) {
    WriteFile(dir.File("setup.exe"), Bytes(good.begin(), good.begin() + c.length));
    Outcome o = Open(dir.File("setup.exe"));
    EXPECT_EQ(o.kind, c.kind) << c.length << ": " << o.message;
    // The "other" message names the file and is checked in FilesThatAreNotOursAreRefusedAsSuch, so
    // the fixed text is compared for damage alone.
    if (o.kind == std::string("damaged")) {
      EXPECT_EQ(o.message, kDamaged);
    }
  }
}

TEST(SetupData, FilesThatAreNotOursAreRefusedAsSuch) {
  TempDir dir;
  const std::string path = dir.File("other.exe");
  struct Case {
    const char* what;
    Bytes file;
    // The reason expected in parentheses at the end of the message. The text file is longer than
    // the 64 bytes of a DOS header, so it fails for its content and not its length; the changed
    // e_lfanew becomes 0xFFF0 in a file of 0x600 bytes.
    std::string why;
  } cases[] = {
      {"text", FromText("just some text, longer than a DOS header would be .............................."),
       "it is not a Windows program"},
      {"empty", Bytes(), "it is not a Windows program"},
      {"MZ without PE", [] { Bytes b = MinimalPe(); b[0x80] = 'X'; return b; }(), "it is not a Windows program"},
      {"e_lfanew past the end", [] { Bytes b = MinimalPe(); b[0x3C] = 0xF0; b[0x3D] = 0xFF; return b; }(),
       "it is not a Windows program"},
      {"a program without overlay", MinimalPe(), "it carries no setup data"},
      {"a program with someone else's overlay", [] { Bytes b = MinimalPe(); Bytes z = FromText("PK\x03\x04 some zip");
         // An overlay that is foreign from its first bytes is "other", unlike one of ours with a
         // single signature byte changed, which is damaged.
         b.insert(b.end(), z.begin(), z.end()); return b; }(),
       "it carries no setup data"},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.file);
    Outcome o = Open(path);
    EXPECT_EQ(o.kind, "other") << c.what;
    EXPECT_EQ(o.message, path + " is not a KIV Quindex setup program (" + c.why + ").") << c.what;
  }
  Outcome missing = Open(dir.File("missing.exe"));
  EXPECT_EQ(missing.kind, "other");
  EXPECT_NE(missing.message.find("missing.exe"), std::string::npos) << missing.message;
}

TEST(SetupData, TheLayoutComesFromTheSectionTable) {
  Bytes pe = MinimalPe();
  TMemoryStream s(WithOverlay(pe, FromText("form"), FromText("signature")));
  setupdata::Layout layout = setupdata::ReadSetupLayout(s, "setup.exe");
  // The end is the raw pointer plus raw size of the last section, 0x400 + 0x200 = 0x600. The 9
  // bytes of "signature" stay out of the length below, which is the 4 of "form".
  EXPECT_EQ(layout.image_end, int64_t(kMinimalPeImageEnd));
  EXPECT_EQ(layout.data_offset, int64_t(kMinimalPeImageEnd + setupdata::kHeaderBytes));
  EXPECT_EQ(layout.data_length, 4);
  EXPECT_EQ(layout.data_crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>("form"), 4)));
  s.SetPosition(0);
  // Computed again with the digest already stored in the header, and still equal, so the digest's
  // own bytes cannot influence it.
  EXPECT_EQ(layout.digest, setupdata::DigestOf(s, layout));
  EXPECT_FALSE(layout.signed_image);
  // A section of zero raw size does not count, a later one does.
  pe[0x80 + 24 + 0xE0 + 40 + 16] = 0;  // .data raw size 0
  // The raw size 0x200 is stored as the bytes 00 02, so clearing these two makes it zero.
  pe[0x80 + 24 + 0xE0 + 40 + 17] = 0;
  TMemoryStream shorter(pe);
  // The end falls back to that of .text, 0x200 + 0x200, although the file itself is still 0x600
  // bytes long.
  EXPECT_EQ(setupdata::ReadImageLayout(shorter, "x").image_end, 0x400);
}

// The stream keeps its checksum up to date while the caller reads, and ConfirmDigest has to make
// up for what was not read. The cases therefore vary what happens between opening and confirming,
// with one bit flipped 200000 bytes into the data.
TEST(SetupData, TheChecksumIsTakenFromTheReadsThemselves) {
  TempDir dir;
  Bytes data = TextLike(300000, 6);
  Bytes good = WithOverlay(MinimalPe(), data);
  const size_t data_at = kMinimalPeImageEnd + setupdata::kHeaderBytes;
  Bytes flipped = good;
  flipped[data_at + 200000] ^= 0x04;
  const struct {
    const char* what;
    const Bytes& file;
    // What is done with the open stream before ConfirmDigest is called.
    std::function<void(TStream&)> read;
    bool damaged;
  } cases[] = {
      {"read front to back", good, [](TStream& s) { ReadAll(s, 7); }, false},
      {"read twice and about", good,
       [](TStream& s) {
         ReadAll(s, 65536);
         // Going back must not put bytes into the checksum a second time, or intact data would be
         // reported as damaged.
         s.SetPosition(0);
         ReadAll(s, 1000);
         s.SetPosition(150000);
         ReadAll(s, 3);
       },
       false},
      {"not read at all", flipped, [](TStream&) {}, true},
      {"the damage skipped over", flipped,
       [](TStream& s) {
         uint8_t head[100];
         s.ReadBuffer(head, sizeof head);
         // Jumps over the flipped byte at 200000 and reads on to the end. The caller never
         // receives that byte, yet confirming has to find it.
         s.SetPosition(250000);
         ReadAll(s, 4096);
       },
       true},
      {"the damage read", flipped, [](TStream& s) { ReadAll(s, 300000); }, true},
      {"only the size asked for", flipped, [](TStream& s) { s.Size(); }, true},
  };
  for (const auto& c : cases) {
    WriteFile(dir.File("setup.exe"), c.file);
    std::unique_ptr<TSetupDataStream> s = OpenSetupData(dir.File("setup.exe"));
    c.read(*s);
    int64_t position = s->Position();
    std::string outcome = MessageOf([&] { s->ConfirmDigest(); });
    EXPECT_EQ(outcome, c.damaged ? kDamaged : "") << c.what;
    EXPECT_EQ(s->Position(), position) << c.what << ": confirming leaves the reader where it was";
  }

  // Data read once is not read again to be confirmed: what changes on disk
  // afterwards is not seen.
  WriteFile(dir.File("setup.exe"), good);
  std::unique_ptr<TSetupDataStream> s = OpenSetupData(dir.File("setup.exe"));
  EXPECT_EQ(ReadAll(*s, 65536), data);
  // The stream is still open while the file changes under it. A second pass over the data would
  // meet the flipped byte and raise.
  WriteFile(dir.File("setup.exe"), flipped);
  EXPECT_EQ(MessageOf([&] { s->ConfirmDigest(); }), "");
}

namespace {

// A bare root component in place of the dialog; it adds just a class name to TComponent.
class TCarrier : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TCarrier"; }
};

// A setup program carrying a form of file sources, loaded the way the setup
// program loads its dialog.
class CarriedForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes before a form holding a TFileSource is written here or read back in Load.
    RegisterFileSourceClass();
    RegisterFileSourceWriter();
    WriteFile(work_.File("lib.dll"), library_);
    WriteFile(work_.File("product.zip"), archive_);
    TCarrier form(nullptr);
    form.SetName("Form1");
    auto add = [&](const char* name, bool compress, const std::string& file) {
      // Created with the form as its owner, which is why nothing is deleted here and why Load can
      // look the source up by name in the form it reads.
      auto* fs = new TFileSource(&form);
      fs->SetName(name);
      fs->SetFileName(file);
      fs->SetCompress(compress);
      fs->SetStore(true);
    };
    // One source is compressed and one is not, which the damage test depends on: the library
    // appears in form_ as a PMCS10 stream, the archive as its own plain bytes, so Find can locate
    // both.
    add("fs_zipdll", true, work_.File("lib.dll"));
    add("fs_zip", false, work_.File("product.zip"));
    TMemoryStream out;
    TWriter(out).WriteRootComponent(form);
    form_ = out.Bytes();
  }

  // Where a run of bytes sits in the carried form data.
  size_t Find(const Bytes& what) const {
    // Gives the first match, so the run looked for must be distinctive. The 16 random bytes that
    // start the archive are, for practical purposes.
    auto it = std::search(form_.begin(), form_.end(), what.begin(), what.end());
    EXPECT_NE(it, form_.end());
    return size_t(it - form_.begin());
  }

  // Loads the program; "" when it loads (its working files then hold the
  // payload), else the message of what it raised.
  std::string Load(const Bytes& program) {
    WriteFile(work_.File("setup.exe"), program);
    return MessageOf([&] {
      std::unique_ptr<TSetupDataStream> data = OpenSetupData(work_.File("setup.exe"));
      // ReadCheckedSetupData runs the loader and checks the data as well. If the data is damaged,
      // that is what gets reported, whether the loader failed first or succeeded; if it is intact,
      // the loader's own error comes through unchanged.
      std::unique_ptr<TCarrier> form = ReadCheckedSetupData(*data, [&] {
        // Held by a unique_ptr from the start, so a form half read when ReadRootComponent raises
        // is destroyed along with the working files its sources have made.
        auto f = std::make_unique<TCarrier>(nullptr);
        TReader(*data).ReadRootComponent(*f);
        return f;
      });
      auto* zipdll = dynamic_cast<TFileSource*>(form->FindComponent("fs_zipdll"));
      auto* zip = dynamic_cast<TFileSource*>(form->FindComponent("fs_zip"));
      EXPECT_EQ(ReadFile(zipdll->FileName()), library_);
      EXPECT_EQ(ReadFile(zip->FileName()), archive_);
      // Counted while the form is alive: one working file for each source. They go with the form
      // at the end of this lambda, so the caller can expect an empty folder after a successful
      // load too.
      EXPECT_EQ(temp_.Entries().size(), 2u);
    });
  }

  TempDir work_, temp_;
  // Must be declared after temp_, whose path it takes. Members are destroyed in reverse order, so
  // the override ends before the folder is removed.
  TempFolderOverride temp_setting_{temp_.Path()};
  Bytes library_ = TextLike(80000, 7), archive_ = Random(60000, 8);
  Bytes form_;
};

}  // namespace

TEST_F(CarriedForm, DamageIsReportedAsSuchWhateverItBreaksFirst) {
  const size_t data_at = kMinimalPeImageEnd + setupdata::kHeaderBytes;
  const size_t signature = Find(FromText("PMCS10"));
  const size_t archive = Find(Bytes(archive_.begin(), archive_.begin() + 16));
  Bytes good = WithOverlay(MinimalPe(), form_);
  // Takes an offset within the form data, as Find returns it, and adds data_at to reach the byte
  // in the program file. The header is left alone, so its checksums no longer match. For example,
  // 0x20 turns the "P" of the stream signature into "p".
  auto flip = [&](size_t at, uint8_t bits) {
    Bytes b = good;
    b[data_at + at] ^= bits;
    return b;
  };
  Bytes wrong_type = form_;
  // Changed before WithOverlay runs, so the checksums are made over the wrong byte and match it.
  // The loader's complaint must then reach the user instead of the damage message.
  wrong_type[signature] = 'X';
  const struct {
    const char* what;
    Bytes program;
    std::string message;
  } cases[] = {
      {"a good program", good, ""},
      {"the library's stream signature", flip(signature, 0x20), kDamaged},  // else "Wrong file type"
      {"inside the library's first block", flip(signature + 200, 0x01), kDamaged},
      {"inside the archive, which loads", flip(archive + 30000, 0x10), kDamaged},
      {"the archive's length", flip(archive - 2, 0x01), kDamaged},
      {"the last byte of the data", flip(form_.size() - 1, 0x01), kDamaged},
      {"the end cut off", Bytes(good.begin(), good.end() - 1000), kDamaged},
      // Intact data that is wrong is reported as what it is.
      {"a wrong signature carried intact", WithOverlay(MinimalPe(), wrong_type),
       "Error reading fs_zipdll.FileData: Wrong file type"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.program), c.message) << c.what;
    // Holds for the good program as well, whose two working files disappeared with its form inside
    // Load.
    EXPECT_TRUE(temp_.Entries().empty()) << c.what << ": no working file is left";
  }
}
