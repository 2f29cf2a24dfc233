#include "filestore/SetupData.h"

#include <gtest/gtest.h>

#include "tests/filestore/minimal_pe.h"
#include "tests/filestore/test_util.h"

using namespace testutil;

namespace {

const char kDamaged[] =
    "The setup program is damaged (its carried data is incomplete or altered). Please download it again.";

// A program image with an overlay carrying data, then extra bytes (as a
// signature would add).
Bytes WithOverlay(const Bytes& image, const Bytes& data, const Bytes& after = {}) {
  TMemoryStream out;
  out.WriteBuffer(image.data(), image.size());
  int64_t header = setupdata::BeginSetupData(out);
  out.WriteBuffer(data.data(), data.size());
  setupdata::FinishSetupData(out, header);
  out.WriteBuffer(after.data(), after.size());
  return out.Bytes();
}

Bytes ReadAll(TStream& s, size_t chunk) {
  Bytes all, part(chunk);
  for (size_t n; (n = s.Read(part.data(), chunk)) > 0;) all.insert(all.end(), part.begin(), part.begin() + n);
  return all;
}

struct Outcome {
  std::string kind;  // "ok", "damaged", "other"
  std::string message;
};

Outcome Open(const std::string& path) {
  try {
    OpenSetupData(path);
    return {"ok", ""};
  } catch (const EDamagedData& e) {
    return {"damaged", e.Message()};
  } catch (const Exception& e) {
    return {"other", e.Message()};
  }
}

}  // namespace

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
  size_t overlay_end = good.size() - 100;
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

TEST(SetupData, ACutOffFileIsRefused) {
  TempDir dir;
  Bytes good = WithOverlay(MinimalPe(), TextLike(5000, 5));
  const size_t header_end = kMinimalPeImageEnd + setupdata::kHeaderBytes;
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
  setupdata::Layout layout = setupdata::CheckSetupData(s, "setup.exe");
  EXPECT_EQ(layout.image_end, int64_t(kMinimalPeImageEnd));
  EXPECT_EQ(layout.data_offset, int64_t(kMinimalPeImageEnd + setupdata::kHeaderBytes));
  EXPECT_EQ(layout.data_length, 4);
  EXPECT_FALSE(layout.signed_image);
  // A section of zero raw size does not count, a later one does.
  pe[0x80 + 24 + 0xE0 + 40 + 16] = 0;  // .data raw size 0
  pe[0x80 + 24 + 0xE0 + 40 + 17] = 0;
  TMemoryStream shorter(pe);
  EXPECT_EQ(setupdata::ReadImageLayout(shorter, "x").image_end, 0x400);
}
