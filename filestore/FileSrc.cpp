// The PMCS10 compressed stream, the FileData content and the file source
// component (formats in FileSrc.h).
#include "filestore/FileSrc.h"

#include <cstring>
#include <limits>
#include <vector>

#include "filestore/LZRW1KH.h"
#include "platform/files.h"

namespace {

constexpr char kPmcsSignature[TCompressStream::kSignatureBytes] = {'P', 'M', 'C', 'S', '1', '0'};
constexpr int64_t kLengthFieldBytes = 4;

}  // namespace

TCompressStream::TCompressStream() { std::memcpy(signature_, kPmcsSignature, kSignatureBytes); }

void TCompressStream::PackStream(TStream& source, TStream& dest, int64_t count) {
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
    size_t length = PackBlock(input.data(), stored.data(), k);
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
  dest.CopyFrom(data, size);
}

// ---------------------------------------------------------------- TFileSource

TFileSource::TFileSource(TComponent* owner) : TComponent(owner) {}

TFileSource::~TFileSource() { DeleteTempFile(); }

void TFileSource::SetCompress(bool value) {
  compress_ = value;
  if (value) store_ = true;
}

std::string TFileSource::FileName() const { return files::Exists(path_) ? path_ : std::string(); }

void TFileSource::SetFileName(const std::string& value) {
  DeleteTempFile();
  path_ = value;
  owns_file_ = false;
  extension_ = ExtensionOf(value);
}

void TFileSource::DeleteTempFile() {
  if (!owns_file_) return;
  files::Delete(path_);
  // Once deleted the name is free again: never delete a later owner's file.
  owns_file_ = false;
}

std::string TFileSource::MakeTempFileName() {
  std::string base = files::TempFolder() + kPathSeparator + "~fs" + std::to_string(files::CurrentSecond());
  return files::ReserveNewFile([&](int k) { return base + std::to_string(k) + extension_; }, kMaxTempNameAttempts);
}

void TFileSource::LoadFileData(TStream& stream) {
  DeleteTempFile();
  path_ = MakeTempFileName();
  owns_file_ = true;
  // The file was made empty by the reservation; reopening it must not create
  // another one.
  TFileStream file(path_, FileMode::OpenReadWrite);
  ReadFileData(stream, file, compress_);
}

void TFileSource::SaveFileData(TStream& stream) {
  if (!files::Exists(path_))
    throw Exception(Format("%s cannot store file: %s (file is missing)", Name().c_str(), path_.c_str()));
  TFileStream file(path_, FileMode::OpenRead);
  int64_t size = file.Size();
  if (!compress_ && size > std::numeric_limits<int32_t>::max())
    throw Exception(Format("%s cannot store file: %s (file is too large)", Name().c_str(), path_.c_str()));
  WriteFileData(file, size, stream, compress_);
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
  } else {
    TComponent::ReadProperty(name, reader);
  }
}

void TFileSource::WriteProperties(TWriter& writer) {
  TComponent::WriteProperties(writer);
  writer.WriteBoolean("Compress", compress_);
  writer.WriteString("DisplayLabel", display_label_);
  writer.WriteString("Extension", extension_);
  if (!store_) writer.WriteString("FileName", FileName());
  writer.WriteBoolean("Store", store_);
}

void TFileSource::DefineProperties(TFiler& filer) {
  TComponent::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "FileData", [this](TStream& s) { LoadFileData(s); }, [this](TStream& s) { SaveFileData(s); }, store_);
}

void RegisterFileSourceClass() { RegisterComponentClass<TFileSource>("TFileSource"); }
