/*
 * Checks how streams treat the end of their data and how files are created, written and read back.
 * An exact read throws when it comes up short, while a plain read returns the number of bytes it
 * got.
 */
#include "platform/streams.h"

#include <gtest/gtest.h>

#include "platform/files.h"

TEST(Streams, ExactReadsFailWithStreamReadError) {
  TMemoryStream s(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[4];
  try {
    s.ReadBuffer(buf, 4);
    FAIL() << "read past the end";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST(Streams, WindowStopsAtItsEnd) {
  TMemoryStream s(std::vector<uint8_t>{9, 1, 2, 3, 4});
  s.SetPosition(1);
  // The window starts at the base stream's current position, so that must be set first: here it
  // covers 1, 2, 3 and leaves out 4.
  TWindowStream w(s, 3);
  uint8_t buf[8] = {};
  EXPECT_EQ(w.Read(buf, 8), 3u);
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(w.Read(buf, 8), 0u);
  // Positions count from the window's start, so 1 is the byte with value 2.
  w.SetPosition(1);
  EXPECT_EQ(w.Read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 2);
}

TEST(Files, CreateNewIsExclusiveAndFileStreamsRoundTrip) {
  std::string path = files::TempFolder() + "/kq_streams_test.bin";
  // A file left by an interrupted run would make the first CreateNew report AlreadyExists.
  files::Delete(path);
  ASSERT_EQ(files::CreateNew(path), files::CreateResult::Created);
  EXPECT_EQ(files::CreateNew(path), files::CreateResult::AlreadyExists);
  {
    TFileStream f(path, FileMode::Create);
    f.WriteInt32(-2);
  }
  {
    TFileStream f(path, FileMode::OpenRead);
    EXPECT_EQ(f.Size(), 4);
    EXPECT_EQ(f.ReadInt32(), -2);
  }
  EXPECT_TRUE(files::Delete(path));
  EXPECT_FALSE(files::Exists(path));
  EXPECT_THROW(TFileStream(path, FileMode::OpenRead), EFOpenError);
}
