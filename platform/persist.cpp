/*
 * Restores a tree of components from tagged binary data and writes such data back, while each
 * component lists those it owns and deletes them with itself. Two registries map a class name to
 * the factory that the reader calls and to the function that writes its properties; programs fill
 * them before loading or saving. Reading takes an object's properties first, then its nested
 * objects, recursively. Each property is offered to DefineProperties and, if not taken there, to
 * ReadProperty, and both pull the value from the same reader. Loaded runs once the last object has
 * been read.
 */
#include "platform/persist.h"

#include <algorithm>
#include <map>

namespace {

const char kSignature[] = "KQF0";
const size_t kSignatureBytes = 4;

// Kept inside a function so that the map exists at the first registration, even one made while
// static objects of other files are being initialised.
std::map<std::string, TComponentFactory>& Classes() {
  static std::map<std::string, TComponentFactory> classes;
  return classes;
}

std::map<std::string, TComponentWriter>& Writers() {
  static std::map<std::string, TComponentWriter> writers;
  return writers;
}

[[noreturn]] void Invalid(const std::string& what) { throw EReadError(what); }

}  // namespace

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->owned_.push_back(this);
}

// Each child's destructor calls Remove on this object, which shrinks owned_; without that the loop
// would delete the same pointer again. The last step does the same towards this component's own
// owner, so a component may also be deleted before its owner.
TComponent::~TComponent() {
  while (!owned_.empty()) delete owned_.back();  // each removes itself
  if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* child) {
  auto it = std::find(owned_.begin(), owned_.end(), child);
  if (it != owned_.end()) owned_.erase(it);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* c : owned_)
    if (c->name_ == name) return c;
  return nullptr;
}

void TComponent::ReadProperty(const std::string& name, TReader&) {
  throw EReadError(Format("Property %s does not exist", name.c_str()));
}
void TComponent::DefineProperties(TReader&) {}
void TComponent::SetParentComponent(TComponent*) {}
TNotifyEvent TComponent::MethodAddress(const std::string&) { return {}; }

void RegisterComponentClass(const char* class_name, TComponentFactory factory) {
  Classes()[class_name] = factory;
}

void RegisterComponentWriter(const char* class_name, TComponentWriter write) {
  Writers()[class_name] = write;
}

// ---------------------------------------------------------------- reader

uint8_t TReader::ReadByte() {
  uint8_t b;
  stream_.ReadBuffer(&b, 1);
  return b;
}

std::string TReader::ReadName8() {
  uint8_t n = ReadByte();
  std::string s(n, '\0');
  if (n) stream_.ReadBuffer(&s[0], n);
  return s;
}

std::string TReader::ReadCounted() {
  uint32_t n = stream_.ReadUInt32();
  if (n > kMaxStringBytes) Invalid("Invalid string length");
  std::string s(n, '\0');
  if (n) stream_.ReadBuffer(&s[0], n);
  return s;
}

std::string TReader::ReadSignature() {
  std::string s(kSignatureBytes, '\0');
  stream_.ReadBuffer(&s[0], kSignatureBytes);
  return s;
}

ValueTag TReader::ReadTag() {
  // A tag taken by PeekTag is handed out once here without touching the stream, since its byte has
  // already been read. The value behind it must therefore be fetched through a reader that starts
  // with ReadTag.
  if (peeked_) {
    peeked_ = false;
    return peek_;
  }
  uint8_t t = ReadByte();
  if (t < uint8_t(ValueTag::Integer) || t > uint8_t(ValueTag::Strings)) Invalid("Invalid property value");
  return ValueTag(t);
}

ValueTag TReader::PeekTag() {
  if (!peeked_) {
    peek_ = ReadTag();
    peeked_ = true;
  }
  return peek_;
}

void TReader::Expect(ValueTag tag) {
  if (ReadTag() != tag) Invalid("Invalid property value");
}

int32_t TReader::ReadInteger() {
  Expect(ValueTag::Integer);
  return stream_.ReadInt32();
}

std::string TReader::ReadString() {
  Expect(ValueTag::String);
  return ReadCounted();
}

bool TReader::ReadBoolean() {
  ValueTag t = ReadTag();
  if (t != ValueTag::False && t != ValueTag::True) Invalid("Invalid property value");
  return t == ValueTag::True;
}

std::string TReader::ReadIdent() {
  Expect(ValueTag::Ident);
  std::string s = ReadName8();
  if (s.empty()) Invalid("Invalid property value");
  return s;
}

std::vector<std::string> TReader::ReadSet() {
  Expect(ValueTag::Set);
  std::vector<std::string> items;
  for (std::string s = ReadName8(); !s.empty(); s = ReadName8()) items.push_back(s);
  return items;
}

std::vector<std::string> TReader::ReadStrings() {
  Expect(ValueTag::Strings);
  uint32_t count = stream_.ReadUInt32();
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < count; ++i) lines.push_back(ReadCounted());
  return lines;
}

TNotifyEvent TReader::ReadMethod() {
  std::string name = ReadIdent();
  // A reader used outside ReadRootComponent has no root; the handler is then empty and ends in the
  // same error as an unknown name.
  TNotifyEvent handler = root_ ? root_->MethodAddress(name) : TNotifyEvent();
  if (!handler) Invalid(Format("Invalid property value: no method %s", name.c_str()));
  return handler;
}

// Has to consume exactly the bytes of each kind of value, because the next property name is read
// directly behind it. A new tag needs a case here as well as a wider range in ReadTag.
void TReader::SkipValue() {
  switch (ReadTag()) {
    case ValueTag::Integer: stream_.ReadInt32(); break;
    case ValueTag::String: ReadCounted(); break;
    case ValueTag::False: case ValueTag::True: break;
    case ValueTag::Ident: ReadName8(); break;
    case ValueTag::Set: while (!ReadName8().empty()) {} break;
    case ValueTag::Binary: {
      uint32_t n = stream_.ReadUInt32();
      stream_.Seek(n, SeekOrigin::Current);
      break;
    }
    case ValueTag::Strings: {
      uint32_t count = stream_.ReadUInt32();
      for (uint32_t i = 0; i < count; ++i) ReadCounted();
      break;
    }
  }
}

void TReader::DefineBinaryProperty(const std::string& name, const TBinaryIO& read) {
  // DefineProperties runs for every property of the component, so a declaration with another name
  // must return with the stream untouched. Once a value has been taken, property_done_ keeps a
  // repeated declaration from reading again.
  if (property_done_ || name != property_) return;
  property_done_ = true;
  Expect(ValueTag::Binary);
  uint32_t length = stream_.ReadUInt32();
  // Remembered before the callback moves the stream: with start 100 and length 10, loading goes on
  // at 110 however little the callback read.
  int64_t start = stream_.Position();
  {
    TWindowStream window(stream_, length);
    read(window);
  }
  // A reader may leave part of its content unread; the next property follows it.
  if (stream_.Seek(start + length, SeekOrigin::Begin) != start + int64_t(length)) Invalid("Stream read error");
}

void TReader::ReadOneProperty(TComponent& component) {
  property_done_ = false;
  try {
    component.DefineProperties(*this);
    // Asked only when no binary declaration took the value, so the refusal of unknown names in the
    // default ReadProperty covers both kinds.
    if (!property_done_) component.ReadProperty(property_, *this);
  } catch (const Exception& e) {
    throw EReadError(Format("Error reading %s.%s: %s", component.Name().c_str(), property_.c_str(),
                            e.Message().c_str()));
  }
}

void TReader::ReadObjectBody(TComponent& component, TComponent& parent) {
  // The root is passed as its own parent, which is how it is told apart and gets no parent.
  // Children get theirs before their properties are read, so property readers can already use it.
  if (&component != &parent) component.SetParentComponent(&parent);
  loaded_.push_back(&component);
  for (property_ = ReadName8(); !property_.empty(); property_ = ReadName8()) ReadOneProperty(component);
  ReadChildren(component);
}

void TReader::ReadChildren(TComponent& parent) {
  for (std::string class_name = ReadName8(); !class_name.empty(); class_name = ReadName8()) {
    std::string name = ReadName8();
    auto it = Classes().find(class_name);
    if (it == Classes().end()) Invalid(Format("Class %s not found", class_name.c_str()));
    // Searches everything the root owns, whatever the nesting, so names are unique among the
    // components of the form. An empty name counts too: a second unnamed object is refused. After
    // SetName the child would find itself, so the test comes first.
    if (root_->FindComponent(name)) Invalid(Format("A component named %s already exists", name.c_str()));
    TComponent* child = it->second(root_);  // owned by the root from here on
    child->SetName(name);
    ReadObjectBody(*child, parent);
  }
}

void TReader::ReadRootComponent(TComponent& root) {
  if (ReadSignature() != kSignature) Invalid("Invalid stream format");
  std::string class_name = ReadName8();
  std::string name = ReadName8();
  if (class_name != root.ClassName()) Invalid(Format("Class %s not found", class_name.c_str()));
  // Set before the body is read, because ReadMethod and ReadChildren look up handlers, names and
  // the owner through it.
  root_ = &root;
  root.SetName(name);
  ReadObjectBody(root, root);
  // In stream order, a parent ahead of its children. Waiting until here lets Loaded use components
  // that come later in the data.
  for (TComponent* c : loaded_) c->Loaded();
  loaded_.clear();
}

// ---------------------------------------------------------------- writer

void TWriter::WriteName8(const std::string& name) {
  // Refused rather than cut: a length of 256 would become 0 in the single length byte, which the
  // reader takes as the end of a list.
  if (name.size() > 255) throw EWriteError(Format("Name too long: %s", name.c_str()));
  uint8_t n = uint8_t(name.size());
  stream_.WriteBuffer(&n, 1);
  stream_.WriteBuffer(name.data(), n);
}

void TWriter::WriteCounted(const std::string& text) {
  stream_.WriteUInt32(uint32_t(text.size()));
  stream_.WriteBuffer(text.data(), text.size());
}

void TWriter::WriteTag(ValueTag tag) {
  uint8_t t = uint8_t(tag);
  stream_.WriteBuffer(&t, 1);
}

void TWriter::WriteSignature() { stream_.WriteBuffer(kSignature, kSignatureBytes); }

void TWriter::BeginObject(const std::string& class_name, const std::string& name) {
  WriteName8(class_name);
  WriteName8(name);
}

void TWriter::EndList() {
  uint8_t zero = 0;
  stream_.WriteBuffer(&zero, 1);
}

void TWriter::WriteInteger(const std::string& name, int32_t value) {
  WriteName8(name);
  WriteTag(ValueTag::Integer);
  stream_.WriteInt32(value);
}

void TWriter::WriteString(const std::string& name, const std::string& value) {
  WriteName8(name);
  WriteTag(ValueTag::String);
  WriteCounted(value);
}

void TWriter::WriteBoolean(const std::string& name, bool value) {
  WriteName8(name);
  WriteTag(value ? ValueTag::True : ValueTag::False);
}

void TWriter::WriteIdent(const std::string& name, const std::string& value) {
  WriteName8(name);
  WriteTag(ValueTag::Ident);
  WriteName8(value);
}

void TWriter::WriteSet(const std::string& name, const std::vector<std::string>& value) {
  WriteName8(name);
  WriteTag(ValueTag::Set);
  for (const auto& item : value) WriteName8(item);
  EndList();
}

void TWriter::WriteStrings(const std::string& name, const std::vector<std::string>& lines) {
  WriteName8(name);
  WriteTag(ValueTag::Strings);
  stream_.WriteUInt32(uint32_t(lines.size()));
  for (const auto& line : lines) WriteCounted(line);
}

void TWriter::WriteBinary(const std::string& name, const TBinaryIO& write) {
  WriteName8(name);
  WriteTag(ValueTag::Binary);
  // The length is known only after the callback has written, so a zero holds its place and is
  // overwritten later; the stream must allow moving back. With length_at 20 and end 34, the
  // content is 34 - 20 - 4 = 10 bytes, the 4 being the length field itself.
  int64_t length_at = stream_.Position();
  stream_.WriteUInt32(0);
  write(stream_);
  int64_t end = stream_.Position();
  int64_t length = end - length_at - 4;
  if (length > int64_t(UINT32_MAX)) throw EWriteError("Binary property too large");
  stream_.SetPosition(length_at);
  stream_.WriteUInt32(uint32_t(length));
  // Without this the next property would overwrite the content just written.
  stream_.SetPosition(end);
}

void TWriter::WriteProperties(TComponent& component) {
  auto it = Writers().find(component.ClassName());
  if (it != Writers().end()) it->second(component, *this);
  // Written even when the class has no writer, since the reader expects a property list, if an
  // empty one, in every object.
  EndList();
}

void TWriter::WriteRootComponent(TComponent& root) {
  WriteSignature();
  BeginObject(root.ClassName(), root.Name());
  WriteProperties(root);
  // Each object closes two lists, its properties in WriteProperties and its children with EndList,
  // so that ReadChildren returns to the right level. The last EndList closes the root's own
  // children.
  for (size_t i = 0; i < root.ComponentCount(); ++i) {
    TComponent& child = *root.Component(i);
    BeginObject(child.ClassName(), child.Name());
    WriteProperties(child);
    EndList();  // no grandchildren
  }
  EndList();
}
