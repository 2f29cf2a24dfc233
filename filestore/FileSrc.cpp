// The PMCS10 compressed stream, the FileData content and the file source
// component (formats in FileSrc.h).
#include "filestore/FileSrc.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "filestore/LZRW1KH.h"
#include "filestore/crc32.h"
#include "filestore/SetupData.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace {

constexpr char kPmcsSignature[TCompressStream::kSignatureBytes] = {'P', 'M', 'C', 'S', '1', '0'};
constexpr int64_t kLengthFieldBytes = 4;

}  // namespace

TCompressStream::TCompressStream() { std::memcpy(signature_, kPmcsSignature, kSignatureBytes); }

void TCompressStream::PackStream(TStream& source, TStream& dest, int64_t count, BlockPacker pack) {
  std::vector<uint8_t> input(lzrw1kh::kMaxBlockInput);
  std::vector<uint8_t> stored(lzrw1kh::kMaxBlockInput + lzrw1kh::kPackSlackBytes);
  dest.WriteBuffer(signature_, kSignatureBytes);
  int64_t total_at = dest.Position();
  dest.WriteInt32(0);
  int64_t total = 0;
  while (count > 0) {
    size_t want = count < int64_t(input.size()) ? size_t(count) : input.size();
    size_t k = source.ReadUpTo(input.data(), want);
    if (k == 0) break;
    size_t length = pack(input.data(), stored.data(), k);
    total += kLengthFieldBytes + int64_t(length);
    if (total > std::numeric_limits<int32_t>::max()) throw EWriteError("Compressed stream too large");
    dest.WriteInt32(int32_t(length));
    dest.WriteBuffer(stored.data(), length);
    count -= int64_t(k);
  }
  int64_t end = dest.Position();
  dest.SetPosition(total_at);
  dest.WriteInt32(int32_t(total));
  dest.SetPosition(end);
}

void TCompressStream::UnpackStream(TStream& source, TStream& dest) {
  char signature[kSignatureBytes];
  source.ReadBuffer(signature, kSignatureBytes);
  if (std::memcmp(signature, signature_, kSignatureBytes) != 0) throw Exception("Wrong file type");
  int64_t total = source.ReadInt32();
  if (total < 0) RaiseDamagedData();
  std::vector<uint8_t> stored(lzrw1kh::kMaxStoredBlock);
  std::vector<uint8_t> output(lzrw1kh::kMaxBlockInput);
  while (total > 0) {
    int64_t length = source.ReadInt32();
    if (length < 1 || length > int64_t(lzrw1kh::kMaxStoredBlock) || kLengthFieldBytes + length > total)
      RaiseDamagedData();
    source.ReadBuffer(stored.data(), size_t(length));
    size_t n = UnpackBlock(stored.data(), output.data(), size_t(length));
    dest.WriteBuffer(output.data(), n);
    total -= kLengthFieldBytes + length;
  }
}

// ---------------------------------------------------------------- FileData

namespace {

constexpr int kMaxTempNameAttempts = 1000;
constexpr size_t kFileDataChunkBytes = 256 * 1024;

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr char kExtensionStops[] = "\\:";
#else
constexpr char kPathSeparator = '/';
constexpr char kExtensionStops[] = "/\\:";
#endif

std::string ExtensionOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  size_t stop = path.find_last_of(kExtensionStops);
  if (stop != std::string::npos && stop > dot) return "";
  return path.substr(dot);
}

}  // namespace

void WriteFileData(TStream& source, int64_t size, TStream& dest, bool compress) {
  if (compress) {
    TCompressStream().PackStream(source, dest, size);
  } else {
    dest.WriteInt32(int32_t(size));
    dest.CopyFrom(source, size);
  }
}

void ReadFileData(TStream& data, TStream& dest, bool compress) {
  if (compress) {
    TCompressStream().UnpackStream(data, dest);
    return;
  }
  int32_t size = data.ReadInt32();
  if (size < 0) throw EReadError(Format("Invalid file length %d", size));
  // Chunks larger than the usual copy's: a 100 MB archive is copied at start-up.
  std::vector<uint8_t> chunk(std::min<size_t>(size_t(size), kFileDataChunkBytes));
  for (int64_t left = size; left > 0;) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
    data.ReadBuffer(chunk.data(), n);
    dest.WriteBuffer(chunk.data(), n);
    left -= int64_t(n);
  }
}

// ---------------------------------------------------------------- TFileSource

namespace {

constexpr size_t kSumChunkBytes = 64 * 1024;

// The CRC-32, the SHA-256 and the count of bytes passed to Add.
struct Sums {
  uint32_t crc = 0;
  Sha256 sha;
  int64_t count = 0;
  void Add(const void* buffer, size_t n) {
    crc = crc::Update(crc, buffer, n);
    sha.Update(buffer, n);
    count += int64_t(n);
  }
};

// Reads file to its end, summing it, and writes what it read to dest when
// there is one.
Sums ReadSummed(TStream& file, TStream* dest = nullptr) {
  Sums sums;
  std::vector<uint8_t> chunk(kSumChunkBytes);
  for (size_t n; (n = file.ReadUpTo(chunk.data(), chunk.size())) > 0;) {
    sums.Add(chunk.data(), n);
    if (dest) dest->WriteBuffer(chunk.data(), n);
  }
  return sums;
}

// Reads through to a source, summing what came.
class TSumReader : public TStream {
 public:
  explicit TSumReader(TStream& source) : source_(source) {}
  size_t Read(void* buffer, size_t count) override {
    size_t n = source_.Read(buffer, count);
    sums_.Add(buffer, n);
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return source_.Seek(offset, origin); }
  Sums& Summed() { return sums_; }

 private:
  TStream& source_;
  Sums sums_;
};

// Writes through to a target, summing what went: its CRC-32, and its
// SHA-256 while no more than kInlineShaBytes went. Past that, follow (when
// given) is told the count after each write, and returns whether a reader
// sums the rest from the file; while it cannot, the digest is summed here.
class TLoadSums : public TStream {
 public:
  static constexpr int64_t kInlineShaBytes = 1024 * 1024;
  TLoadSums(TStream& target, std::function<bool(int64_t)> follow) : target_(target), follow_(std::move(follow)) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    count = target_.Write(buffer, count);
    crc_ = crc::Update(crc_, buffer, count);
    count_ += int64_t(count);
    if (!inline_sha_) {
      follow_(count_);
    } else if (count_ > kInlineShaBytes && follow_ && follow_(count_)) {
      inline_sha_ = false;  // the reader reads these bytes too, from the file
    } else {
      if (count_ > kInlineShaBytes) follow_ = nullptr;  // summed here to the end
      sha_.Update(buffer, count);
    }
    return count;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return count_; }
  uint32_t Crc() const { return crc_; }
  int64_t Count() const { return count_; }
  bool HasSha() const { return inline_sha_; }
  Sha256::Digest FinishSha() { return sha_.Finish(); }

 private:
  TStream& target_;
  std::function<bool(int64_t)> follow_;
  uint32_t crc_ = 0;
  Sha256 sha_;
  bool inline_sha_ = true;
  int64_t count_ = 0;
};

[[noreturn]] void CannotStore(const TFileSource& fs, const std::string& path, const char* why) {
  throw Exception(Format("%s cannot store file: %s (%s)", fs.Name().c_str(), path.c_str(), why));
}

}  // namespace

size_t TCrcStream::Write(const void* buffer, size_t count) {
  if (target_) count = target_->Write(buffer, count);
  crc_ = crc::Update(crc_, buffer, count);
  count_ += int64_t(count);
  return count;
}

size_t TShaStream::Write(const void* buffer, size_t count) {
  if (target_) count = target_->Write(buffer, count);
  sha_.Update(buffer, count);
  count_ += int64_t(count);
  return count;
}

// The SHA-256 of a large working file, summed on a thread of its own from a
// reader of the held file that follows LoadFileData as it writes, while
// start-up goes on.
struct TFileSource::DigestBehind {
  threads::Mutex mutex;
  threads::Condition more;
  int64_t written = 0;  // what the writer has put in the file so far
  bool done = false;    // the writer has finished, or given up
  std::unique_ptr<TFileStream> reader;
  threads::WorkerGroup worker;  // joined first when this goes
  Sha256::Digest digest{};
  bool complete = false;  // every byte written was read back

  void Publish(int64_t count, bool last) {
    threads::Lock lock(mutex);
    written = count;
    done = done || last;
    more.NotifyAll();
  }
  // The byte count to read on from read, once there is one; 0 at the end.
  int64_t Await(int64_t read) {
    threads::Lock lock(mutex);
    while (written == read && !done) more.Wait(lock);
    return written - read;
  }
};

TFileSource::TFileSource(TComponent* owner) : TComponent(owner) {}

TFileSource::~TFileSource() { DeleteTempFile(); }

void TFileSource::SetCompress(bool value) {
  compress_ = value;
  if (value) store_ = true;
}

void TFileSource::SetFileCrc(uint32_t value) {
  file_crc_ = value;
  has_file_crc_ = true;
}

void TFileSource::SetFileSha256(const Sha256::Digest& value) {
  file_sha_ = value;
  has_file_sha_ = true;
}

std::string TFileSource::FileName() const { return files::Exists(path_) ? path_ : std::string(); }

void TFileSource::SetFileName(const std::string& value) {
  DeleteTempFile();
  path_ = value;
  owns_file_ = false;
  has_file_crc_ = false;
  has_file_sha_ = false;
  extension_ = ExtensionOf(value);
}

bool TFileSource::FollowWriting(int64_t count) {
  if (!digest_behind_) {
    std::unique_ptr<TFileStream> reader = files::OpenReader(*held_);
    if (!reader) return false;
    auto behind = std::make_unique<DigestBehind>();
    behind->reader = std::move(reader);
    DigestBehind* b = behind.get();
    auto sum = [b] {
      try {
        Sha256 sha;
        std::vector<uint8_t> chunk(kFileDataChunkBytes);
        int64_t read = 0;
        while (int64_t available = b->Await(read)) {
          size_t n = size_t(std::min<int64_t>(available, int64_t(chunk.size())));
          b->reader->ReadBuffer(chunk.data(), n);
          sha.Update(chunk.data(), n);
          read += int64_t(n);
        }
        b->digest = sha.Finish();
        b->complete = true;
      } catch (...) {
        b->complete = false;  // a file that cannot be read back is not the file written
      }
    };
    if (!behind->worker.Start(sum)) return false;
    digest_behind_ = std::move(behind);
  }
  digest_behind_->Publish(count, false);
  return true;
}

void TFileSource::AwaitDigest() const {
  if (!digest_behind_) return;
  digest_behind_->worker.Join();
  // A digest that could not be had is one that matches nothing recorded.
  written_sha_ = digest_behind_->digest;
  if (!digest_behind_->complete) written_sha_[0] = uint8_t(~file_sha_[0]);
  digest_behind_.reset();
}

const TFileStream* TFileSource::HeldFile() const {
  AwaitDigest();
  return held_.get();
}

void TFileSource::DeleteTempFile() {
  AwaitDigest();
  has_written_crc_ = false;
  if (!owns_file_) return;
  files::DeleteHeldFile(std::move(held_));
  owns_file_ = false;
}

namespace {

std::string& WorkingFolder() {
  static std::string* folder = new std::string();  // set and read on the main thread only
  return *folder;
}

}  // namespace

void TFileSource::SetTempFolder(const std::string& folder) { WorkingFolder() = folder; }

std::unique_ptr<TFileStream> TFileSource::MakeTempFile() {
  const std::string& folder = WorkingFolder().empty() ? files::TempFolder() : WorkingFolder();
  std::string base = Format("%s%c~fs%d", folder.c_str(), kPathSeparator, files::CurrentSecond());
  return files::ReserveHeldFile([&](int k) { return Format("%s%d%s", base.c_str(), k, extension_.c_str()); },
                                kMaxTempNameAttempts);
}

template <typename F>
void TFileSource::WithFile(F use) {
  AwaitDigest();
  if (held_) {
    held_->SetPosition(0);
    use(*held_);
  } else {
    TFileStream file(path_, FileMode::OpenRead);
    use(file);
  }
}

void TFileSource::Verify() {
  if (!has_file_crc_ || FileName().empty()) setupdata::RaiseDamaged();
  if (has_written_crc_) {
    // What was written was checked as it went; the file must still be all of it.
    AwaitDigest();
    if (written_crc_ != file_crc_ || (has_file_sha_ && written_sha_ != file_sha_) || held_->Size() != written_size_)
      setupdata::RaiseDamaged();
    return;
  }
  Sums sums;
  WithFile([&](TStream& file) { sums = ReadSummed(file); });
  if (sums.crc != file_crc_ || (has_file_sha_ && sums.sha.Finish() != file_sha_)) setupdata::RaiseDamaged();
}

void TFileSource::CopyTo(const std::string& path) {
  std::unique_ptr<TFileStream> copy;
  try {
    WithFile([&](TStream&) { copy = std::make_unique<TFileStream>(path, FileMode::CreateNew); });
    WriteTo(*copy);
  } catch (...) {
    if (copy) files::DeleteHeldFile(std::move(copy));
    throw;
  }
}

void TFileSource::WriteTo(TStream& dest) {
  if (!has_file_sha_ && !has_file_crc_) setupdata::RaiseDamaged();
  Sums sums;
  // The sums are of the bytes this pass reads and writes, not of an earlier
  // read: a file cut short or changed since is caught here.
  WithFile([&](TStream& file) { sums = ReadSummed(file, &dest); });
  bool same = has_file_sha_ ? sums.sha.Finish() == file_sha_ : sums.crc == file_crc_;
  if (!same) setupdata::RaiseDamaged();
}

void TFileSource::LoadFileData(TStream& stream) {
  DeleteTempFile();
  held_ = MakeTempFile();
  path_ = held_->Path();
  owns_file_ = true;
  // The bytes are summed as they go into the held file, which on Windows no
  // one else can write from its creation until its deletion: Verify needs no
  // second read. A large file's SHA-256 is summed behind, by a reader of the
  // held file that follows the writing, while start-up goes on; Verify and
  // every use of the file wait for it.
  TLoadSums written(*held_, [this](int64_t count) { return FollowWriting(count); });
  try {
    ReadFileData(stream, written, compress_);
  } catch (...) {
    if (digest_behind_) digest_behind_->Publish(written.Count(), true);
    throw;
  }
  written_crc_ = written.Crc();
  written_size_ = written.Count();
  has_written_crc_ = true;
  if (written.HasSha())
    written_sha_ = written.FinishSha();
  else
    digest_behind_->Publish(written_size_, true);
  // Checked once the data is read, so that data that does not decode is
  // reported as such: the digest when it is known already, else by Verify
  // (and the CRC, too, by Verify).
  if (!has_file_sha_ || (written.HasSha() && written_sha_ != file_sha_)) setupdata::RaiseDamaged();
}

void TFileSource::SaveFileData(TStream& stream) {
  if (!files::Exists(path_)) CannotStore(*this, path_, "file is missing");
  WithFile([&](TStream& file) {
    int64_t size = file.Size();
    if (!compress_ && size > std::numeric_limits<int32_t>::max()) CannotStore(*this, path_, "file is too large");
    // The checksums go with the reads: the bytes stored are the bytes checked.
    TSumReader source(file);
    WriteFileData(source, size, stream, compress_);
    Sums& sums = source.Summed();
    if ((has_file_crc_ && sums.crc != file_crc_) || (has_file_sha_ && sums.sha.Finish() != file_sha_) ||
        sums.count != size)
      CannotStore(*this, path_, "file changed while it was being stored");
  });
}

void TFileSource::ReadProperty(const std::string& name, TReader& reader) {
  if (name == "Compress") {
    SetCompress(reader.ReadBoolean());
  } else if (name == "DisplayLabel") {
    display_label_ = reader.ReadString();
  } else if (name == "Extension") {
    extension_ = reader.ReadString();
  } else if (name == "FileName") {
    SetFileName(reader.ReadString());
  } else if (name == "Store") {
    store_ = reader.ReadBoolean();
  } else if (name == "FileCrc") {
    SetFileCrc(uint32_t(reader.ReadInteger()));
  } else if (name == "FileSha256") {
    // Digits that spell no digest leave none recorded: loading then refuses.
    Sha256::Digest digest;
    if (Sha256::FromHex(reader.ReadString(), digest)) SetFileSha256(digest);
  } else {
    TComponent::ReadProperty(name, reader);
  }
}

void TFileSource::WriteProperties(TWriter& writer) {
  writer.WriteBoolean("Compress", compress_);
  writer.WriteString("DisplayLabel", display_label_);
  writer.WriteString("Extension", extension_);
  if (!store_) writer.WriteString("FileName", FileName());
  writer.WriteBoolean("Store", store_);
  if (!store_) return;
  if (files::Exists(path_)) {
    WithFile([&](TStream& file) {
      Sums sums = ReadSummed(file);
      SetFileCrc(sums.crc);
      SetFileSha256(sums.sha.Finish());
    });
  }
  if (has_file_crc_) writer.WriteInteger("FileCrc", int32_t(file_crc_));
  if (has_file_sha_) writer.WriteString("FileSha256", Sha256::Hex(file_sha_));
}

void TFileSource::DefineProperties(TReader& reader) {
  TComponent::DefineProperties(reader);
  reader.DefineBinaryProperty("FileData", [this](TStream& s) { LoadFileData(s); });
}

void RegisterFileSourceClass() { RegisterComponentClass<TFileSource>("TFileSource"); }

void RegisterFileSourceWriter() {
  RegisterComponentWriter("TFileSource", [](TComponent& component, TWriter& writer) {
    auto& source = static_cast<TFileSource&>(component);
    source.WriteProperties(writer);
    if (source.Store()) writer.WriteBinary("FileData", [&source](TStream& s) { source.SaveFileData(s); });
  });
}
