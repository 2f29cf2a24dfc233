// Components and their persisted data: the owner tree that destroys what it
// owns, and the reader and writer of the binary form data from which forms and
// their non-visual parts are restored. Portable.
//
// Form data format (integers little-endian):
//   form     := "KQF0" object
//   object   := name8 class, name8 name, { name8 property, value }, 0x00,
//               { object }, 0x00
//   name8    := uint8 length (1..255), bytes; a zero length ends a list
//   value    := uint8 tag, then by tag:
//     0x01 integer  int32
//     0x02 string   uint32 length, bytes
//     0x03 false    -
//     0x04 true     -
//     0x05 ident    name8
//     0x06 set      { name8 }, 0x00
//     0x07 binary   uint32 length, bytes (a component's own content format)
//     0x08 strings  uint32 count, { uint32 length, bytes }
// Children are owned by the root object and parented by the object they are
// nested in. The reader refuses unknown tags, classes and properties, strings
// longer than kMaxStringBytes and any read past the end of the data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/function_ref.h"
#include "platform/streams.h"

class TComponent;
class TReader;
class TWriter;

using TNotifyEvent = std::function<void(TComponent* sender)>;
using TBinaryIO = FunctionRef<void(TStream&)>;

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();  // destroys the owned components, newest first
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  virtual const char* ClassName() const { return "TComponent"; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }
  size_t ComponentCount() const { return owned_.size(); }
  TComponent* Component(size_t index) const { return owned_[index]; }
  TComponent* FindComponent(std::string_view name) const;

  // Loading hooks. ReadProperty consumes the value of one published
  // property; the default refuses the name. DefineProperties declares the
  // binary ones (TReader::DefineBinaryProperty). Saving is apart
  // (RegisterComponentWriter).
  virtual void ReadProperty(const std::string& name, TReader& reader);
  virtual void DefineProperties(TReader& reader);
  // The object that a nested object in the data is placed in (visual parent).
  virtual void SetParentComponent(TComponent* parent);
  // Called on every loaded component once the whole form has been read.
  virtual void Loaded() {}
  // An event handler of this (root) component by name, or an empty function.
  virtual TNotifyEvent MethodAddress(const std::string& name);

 private:
  void Remove(TComponent* child);
  TComponent* owner_;
  std::string name_;
  std::vector<TComponent*> owned_;
};

using TComponentFactory = TComponent* (*)(TComponent* owner);
// Makes a class known to the reader under its persisted class name.
void RegisterComponentClass(const char* class_name, TComponentFactory factory);

template <typename T>
void RegisterComponentClass(const char* class_name) {
  RegisterComponentClass(class_name, [](TComponent* owner) -> TComponent* { return new T(owner); });
}

// Writes one component's properties for TWriter: the published ones in their
// order, then the binary ones (TWriter::WriteBinary). Registered apart from
// the reader's classes, by the programs that save forms, so that a program
// that only loads them carries no code that writes them. A class with no
// writer is saved without properties.
using TComponentWriter = void (*)(TComponent& component, TWriter& writer);
void RegisterComponentWriter(const char* class_name, TComponentWriter write);

enum class ValueTag : uint8_t {
  Integer = 1, String = 2, False = 3, True = 4, Ident = 5, Set = 6, Binary = 7, Strings = 8
};

class TReader {
 public:
  static constexpr uint32_t kMaxStringBytes = 16u << 20;
  explicit TReader(TStream& stream) : stream_(stream) {}

  // Reads the signature and the root object into root, which must be of the
  // persisted class. Failures inside a property raise EReadError
  // "Error reading <component>.<property>: <reason>".
  void ReadRootComponent(TComponent& root);

  // Value readers for ReadProperty; each raises EReadError on a wrong tag.
  int32_t ReadInteger();
  std::string ReadString();
  bool ReadBoolean();
  std::string ReadIdent();
  std::vector<std::string> ReadSet();
  std::vector<std::string> ReadStrings();
  TNotifyEvent ReadMethod();  // an ident naming an event handler of the root
  void SkipValue();
  ValueTag PeekTag();

  // For DefineProperties: read is called when loading finds the property.
  void DefineBinaryProperty(const std::string& name, const TBinaryIO& read);

  // Low-level access for tools that rewrite form data.
  std::string ReadName8();
  std::string ReadSignature();
  TStream& Stream() { return stream_; }

 private:
  void ReadObjectBody(TComponent& component, TComponent& parent);
  void ReadChildren(TComponent& parent);
  void ReadOneProperty(TComponent& component);
  uint8_t ReadByte();
  std::string ReadCounted();
  ValueTag ReadTag();
  void Expect(ValueTag tag);

  TStream& stream_;
  TComponent* root_ = nullptr;
  std::string property_;     // the property being read
  bool property_done_ = false;
  std::vector<TComponent*> loaded_;
  bool peeked_ = false;
  ValueTag peek_{};
};

class TWriter {
 public:
  explicit TWriter(TStream& stream) : stream_(stream) {}

  // Writes the signature, then component with its properties and, for the
  // root, every component it owns as children.
  void WriteRootComponent(TComponent& root);

  void WriteSignature();
  void BeginObject(const std::string& class_name, const std::string& name);
  void EndList();  // ends a property list or a child list
  void WriteInteger(const std::string& name, int32_t value);
  void WriteString(const std::string& name, const std::string& value);
  void WriteBoolean(const std::string& name, bool value);
  void WriteIdent(const std::string& name, const std::string& value);
  void WriteSet(const std::string& name, const std::vector<std::string>& value);
  void WriteStrings(const std::string& name, const std::vector<std::string>& lines);
  void WriteBinary(const std::string& name, const TBinaryIO& write);

  // Writes one component's property list, by the writer registered for its
  // class, and its end.
  void WriteProperties(TComponent& component);

  TStream& Stream() { return stream_; }

 private:
  void WriteName8(const std::string& name);
  void WriteCounted(const std::string& text);
  void WriteTag(ValueTag tag);
  TStream& stream_;
};
