/*
 * Walks form data recursively, handing each object to the visitor or passing its properties
 * through. The reader and the raw stream share one position, which lets a property be parsed to
 * find its end and then copied as bytes. An empty name ends each property or child list.
 */
#include "tools/fspack/form_walk.h"

#include "platform/exceptions.h"

namespace fspack {

namespace {

std::string FormSignature() {
  TMemoryStream s;
  TWriter(s).WriteSignature();
  return std::string(s.Bytes().begin(), s.Bytes().end());
}

}  // namespace

void TFormWalk::Run(const Visitor& visitor) {
  if (reader_.ReadSignature() != FormSignature()) throw EReadError("Invalid stream format");
  if (writer_) writer_->WriteSignature();
  std::string class_name = reader_.ReadName8();
  std::string name = reader_.ReadName8();
  if (class_name.empty()) throw EReadError("Invalid stream format");
  Object(class_name, name, visitor);
  if (in_.Position() != in_.Size()) throw EReadError("Invalid stream format: data after the form");
}

void TFormWalk::Object(const std::string& class_name, const std::string& name, const Visitor& visitor) {
  if (writer_) writer_->BeginObject(class_name, name);
  // A visitor that returns false must leave the stream at the start of the properties, because
  // Properties reads them from there.
  if (!visitor || !visitor(class_name, name, reader_, writer_.get())) Properties();
  for (std::string child = reader_.ReadName8(); !child.empty(); child = reader_.ReadName8()) {
    std::string child_name = reader_.ReadName8();
    Object(child, child_name, visitor);
  }
  if (writer_) writer_->EndList();
}

void TFormWalk::Properties() {
  for (;;) {
    int64_t at = in_.Position();
    if (reader_.ReadName8().empty()) break;
    CopyProperty(at);
  }
  if (writer_) writer_->EndList();
}

void TFormWalk::CopyProperty(int64_t name_at) {
  reader_.SkipValue();
  int64_t end = in_.Position();
  // Checked before copying, since skipping can leave the position beyond the data.
  if (end > in_.Size()) throw EReadError("Invalid stream format: a value runs past the end of the data");
  if (!out_) return;
  in_.SetPosition(name_at);
  out_->CopyFrom(in_, end - name_at);
}

}  // namespace fspack
