// Files carried inside persisted form data: the PMCS10 compressed stream and
// the file source component, which writes a whole file into its form's data
// and, when the form is loaded, back out to a temporary working file.
//
// PMCS10 stream (integers little-endian, 32-bit signed):
//   offset 0   6 bytes   signature "PMCS10", no terminator
//   offset 6   4 bytes   total: the sum over all blocks of (4 + stored length)
//   offset 10  blocks    each a 4-byte stored length L, then an LZRW1-KH
//                        stored block of L bytes (LZRW1KH.h)
// Every block but the last holds exactly kMaxBlockInput input bytes; an empty
// file has total 0 and no blocks. The decompressed length is not recorded: the
// reader unpacks blocks until the total is used up. The reader refuses a
// stored length outside 1..kMaxStoredBlock and a total that does not match
// its blocks with EDamagedData "Compressed data is damaged".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filestore/LZRW1KH.h"
#include "platform/persist.h"
#include "platform/sha256.h"
#include "platform/streams.h"

class TCompressStream {
 public:
  static constexpr size_t kSignatureBytes = 6;
  TCompressStream();

  // Appends the PMCS10 stream of the next count bytes of source to dest
  // (which must be seekable: the total is written last), its blocks made by
  // pack (LZRW1KH.h: PackBlock, or PackBlockSmallest). Stops early when
  // source ends. Raises EWriteError when the total would not fit its field.
  using BlockPacker = size_t (*)(const uint8_t* input, uint8_t* output, size_t n);
  void PackStream(TStream& source, TStream& dest, int64_t count, BlockPacker pack = PackBlock);

  // Reads one PMCS10 stream from source and appends its bytes to dest.
  // Raises Exception "Wrong file type" on a wrong signature (before writing
  // anything), EReadError "Stream read error" on a truncated stream (after
  // the blocks read so far) and EDamagedData for damaged contents.
  void UnpackStream(TStream& source, TStream& dest);

 private:
  char signature_[kSignatureBytes];
};

// FileData content (the binary property of a file source), by Compress:
//   false  4-byte little-endian signed length N, then the N bytes of the file
//   true   one PMCS10 stream of the file
// WriteFileData writes the content for the next size bytes of source;
// ReadFileData writes the file carried in one content to dest. They raise
// what the stream raises, and EReadError for a negative length.
void WriteFileData(TStream& source, int64_t size, TStream& dest, bool compress);
void ReadFileData(TStream& data, TStream& dest, bool compress);

// The CRC-32 (crc32.h) of the bytes written to it, which go on to target when
// there is one; reads give nothing, and seeking only tells the count.
class TCrcStream : public TStream {
 public:
  explicit TCrcStream(TStream* target = nullptr) : target_(target) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t, SeekOrigin) override { return count_; }
  uint32_t Crc() const { return crc_; }
  int64_t Count() const { return count_; }

 private:
  TStream* target_;
  uint32_t crc_ = 0;
  int64_t count_ = 0;
};

// The SHA-256 of the bytes written to it, which go on to target when there
// is one; like TCrcStream otherwise.
class TShaStream : public TStream {
 public:
  explicit TShaStream(TStream* target = nullptr) : target_(target) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t, SeekOrigin) override { return count_; }
  // The digest of what was written; the sum then starts again.
  Sha256::Digest Finish() { return sha_.Finish(); }

 private:
  TStream* target_;
  Sha256 sha_;
  int64_t count_ = 0;
};

// One file carried in the persisted data of the form that owns it.
// Published properties, in this order: Compress, DisplayLabel, Extension,
// FileName (persisted only while Store is false), Store, FileCrc and
// FileSha256 (while Store is true and the checksums are known); then the
// binary property FileData while Store is true. FileCrc is the CRC-32 of the
// carried file's bytes as a 32-bit integer, FileSha256 their SHA-256 as 64
// lower-case hexadecimal digits; both are written before FileData so that
// they are known once FileData is read. Forms made before FileSha256 was
// recorded have none, and loading one is refused as damage.
//
// Loading the form writes FileData out to a new temporary file, the working
// file, which the component owns. It is created exclusively and held open
// from its creation until the component deletes it (when destroyed or pointed
// elsewhere): on Windows no other process can write, replace, rename or
// delete it meanwhile, and others can open it only for reading and only while
// sharing writing (the held handle writes). Use it through Verify and CopyTo;
// FileName gives its path to readers that open it themselves.
class TFileSource : public TComponent {
 public:
  explicit TFileSource(TComponent* owner);
  ~TFileSource() override;  // DeleteTempFile
  const char* ClassName() const override { return "TFileSource"; }

  bool Compress() const { return compress_; }
  void SetCompress(bool value);  // true also sets Store
  const std::string& DisplayLabel() const { return display_label_; }
  void SetDisplayLabel(const std::string& value) { display_label_ = value; }
  const std::string& Extension() const { return extension_; }  // with its leading dot
  void SetExtension(const std::string& value) { extension_ = value; }
  bool Store() const { return store_; }
  void SetStore(bool value) { store_ = value; }
  // The recorded checksum of the carried file, when the form had one.
  bool HasFileCrc() const { return has_file_crc_; }
  uint32_t FileCrc() const { return file_crc_; }
  void SetFileCrc(uint32_t value);
  // The recorded SHA-256 of the carried file, when the form had one.
  bool HasFileSha256() const { return has_file_sha_; }
  const Sha256::Digest& FileSha256() const { return file_sha_; }
  void SetFileSha256(const Sha256::Digest& value);

  // The working file's path while that file exists, else "".
  std::string FileName() const;
  // The held working file, open for reading, while the component owns one;
  // else null. Readers that must see the bytes the component wrote read
  // through it rather than open FileName again.
  const TFileStream* HeldFile() const;
  // Points the component at value, a file it does not own (deleting an owned
  // working file first, and forgetting the recorded checksum); Extension
  // becomes value's extension: the text from the last "." after the last path
  // separator or ":", or "".
  void SetFileName(const std::string& value);

  // Compares the working file with the recorded checksums. For a file the
  // component made: the checksums of the bytes LoadFileData wrote through
  // the held handle (waiting for a large file's SHA-256 to be summed), and
  // the held file's size now against the count written (under Wine a held
  // file can still be cut short). Else the file is read
  // again and its CRC, and its SHA-256 when one is recorded, compared.
  // Raises EDamagedData with the damaged-setup message (SetupData.h) when
  // they differ, and also when there is nothing to compare with: no recorded
  // checksum (a form from before checksums were recorded is refused, not
  // trusted) or no working file.
  void Verify();
  // Writes the working file's bytes, read through the held handle when the
  // component made it, to a new file at path. path must not exist: a file or
  // link already there is refused (EFCreateError), never opened, so the
  // caller gives a fresh temporary name and renames the copy into place. The
  // bytes are checked as they are copied, as WriteTo checks them. A failed
  // copy is deleted. Raises EFOpenError when there is no working file.
  void CopyTo(const std::string& path);
  // Writes the working file's bytes, read as CopyTo reads them, to dest at
  // its position, summing them on that one pass: when what was read is not
  // what the recorded checksum (the SHA-256, else the CRC) describes, a file
  // cut short or changed after it was checked, raises EDamagedData with the
  // damaged-setup message once it is written. Raises EFOpenError when there
  // is no working file, EDamagedData when there is no recorded checksum, and
  // what dest raises.
  void WriteTo(TStream& dest);

  // Reads FileData: creates and holds the working file (MakeTempFile) and
  // writes the carried file into it, summing the bytes written. Raises
  // EDamagedData when no SHA-256 was recorded before FileData, or (a file of
  // up to a megabyte) the bytes do not match it. A larger file's SHA-256 is
  // summed on a thread of its own, by a reader of the held file that follows
  // the writing, and compared by Verify, as the CRC is. Failures raise what
  // the stream raises; the working file stays owned, so destroying the
  // component deletes it.
  void LoadFileData(TStream& stream);
  // Writes FileData from the working file. Raises Exception "<Name> cannot
  // store file: <path> (file is missing)" when there is no such file, and
  // "(file changed while it was being stored)" when its bytes do not match
  // the checksum recorded for them.
  void SaveFileData(TStream& stream);

  // Closes and deletes the working file if this component created it.
  void DeleteTempFile();
  // Creates, holds and returns a new temporary file: the temporary folder
  // (or the one SetTempFolder gave), then "~fs", the seconds of the current
  // time (0 to 59), a counter from 0 and Extension, e.g. ~fs370.dll. The name is taken by creating the file
  // exclusively, already held, so that no other process can take or change it
  // in between; a taken name moves the counter on. Raises EFCreateError when
  // no name can be had.
  std::unique_ptr<TFileStream> MakeTempFile();

  // The folder where every file source makes its working files from now on,
  // a program's private working folder; "" for the temporary folder again.
  static void SetTempFolder(const std::string& folder);

  void ReadProperty(const std::string& name, TReader& reader) override;
  // Writes the published properties. With Store, FileCrc and FileSha256 are
  // first recomputed from the file about to be stored, when it is there.
  void WriteProperties(TWriter& writer);
  void DefineProperties(TReader& reader) override;

 private:
  // Calls use with the working file positioned at its start: the held stream
  // of an owned file, else the file opened for reading by name.
  template <typename F>
  void WithFile(F use);
  // Told by LoadFileData how much of a large file it has written: the first
  // time, starts summing its SHA-256 on a thread of its own, into
  // written_sha_, from a reader of the held file that follows the writing.
  // False when that cannot be had. AwaitDigest waits for the sum (first thing
  // wherever the file or the digest is used) and holds nothing once it has.
  bool FollowWriting(int64_t count);
  void AwaitDigest() const;
  struct DigestBehind;

  bool compress_ = false;
  std::string display_label_;
  std::string extension_;
  bool store_ = false;
  bool has_file_crc_ = false;
  uint32_t file_crc_ = 0;
  bool has_file_sha_ = false;
  Sha256::Digest file_sha_{};
  std::string path_;                   // the working file
  bool owns_file_ = false;             // path_ is a temporary file this component made
  std::unique_ptr<TFileStream> held_;  // open from its creation while owns_file_
  bool has_written_crc_ = false;       // the checksums of what LoadFileData wrote to held_
  uint32_t written_crc_ = 0;
  mutable Sha256::Digest written_sha_{};
  int64_t written_size_ = 0;
  mutable std::unique_ptr<DigestBehind> digest_behind_;  // while the digest is summed behind
};

// Makes "TFileSource" known to the form reader.
void RegisterFileSourceClass();
// Makes TWriter save a TFileSource: its published properties, then FileData
// (SaveFileData) when it stores the file.
void RegisterFileSourceWriter();
