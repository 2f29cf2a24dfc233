// Walks persisted form data object by object without knowing the classes in
// it: every object and property is copied unchanged (or only read), except
// the objects a visitor takes over. Used by the packer to rewrite the file
// sources of a setup program and to list and extract what they carry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/persist.h"
#include "platform/streams.h"

namespace fspack {

class TFormWalk {
 public:
  // An object's properties, positioned after its class and name. It must
  // read them up to and including the list's end, and write them (with the
  // end) when the walk copies.
  using Visitor = std::function<bool(const std::string& class_name, const std::string& name, TReader& reader,
                                     TWriter* writer)>;

  // in: the form data; out: where to copy it, or nullptr to read only.
  TFormWalk(TStream& in, TStream* out) : in_(in), out_(out), reader_(in) {
    if (out_) writer_.reset(new TWriter(*out_));
  }

  // Walks the whole form. visitor is asked first for each object; when it
  // returns false the object's properties are copied unchanged. Raises
  // EReadError for data that is not well-formed form data, including bytes
  // left after the root object.
  void Run(const Visitor& visitor);

  // Copies (or, reading only, skips) the property whose name the reader has
  // just read from name_at on: name and value, unchanged.
  void CopyProperty(int64_t name_at);

 private:
  void Object(const std::string& class_name, const std::string& name, const Visitor& visitor);
  void Properties();

  TStream& in_;
  TStream* out_;
  TReader reader_;
  std::unique_ptr<TWriter> writer_;
};

}  // namespace fspack
