/*
 * Compiles a form's text definition in a single pass, with no tree in between: each construct goes
 * to the writer as soon as it is recognised. The parsing methods share one position in the text,
 * and Object calls itself for nested objects, so the nesting of the text becomes the nesting of
 * the output. Value picks the writer call from the first character or word of a value. An error
 * throws at once, so the output stream may by then hold part of a form, and the caller has to
 * discard it.
 */
#include "tools/formc/formc.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/persist.h"

namespace {

class Compiler {
 public:
  Compiler(const std::string& text, const std::string& base, TStream& out, const std::string& name)
      : text_(text), base_(base), writer_(out), name_(name) {}

  void Run() {
    writer_.WriteSignature();
    Object();
    Skip();
    if (pos_ < text_.size()) Fail("text after the last end");
  }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    int line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    throw Exception(Format("%s:%d: %s", name_.c_str(), line, why.c_str()));
  }

  void Skip() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      else if (text_.compare(pos_, 2, "//") == 0) while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      else break;
    }
  }

  bool Peek(char c) {
    Skip();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  void Expect(char c) {
    if (!Peek(c)) Fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  std::string Word() {  // identifier, possibly dotted
    Skip();
    size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                   text_[pos_] == '.'))
      ++pos_;
    if (start == pos_) Fail("expected a name");
    return text_.substr(start, pos_ - start);
  }

  // Looks ahead without consuming the word. The check on the following character keeps "endless"
  // from matching "end".
  bool PeekWord(const char* word) {
    Skip();
    size_t n = std::char_traits<char>::length(word);
    return text_.compare(pos_, n, word) == 0 &&
           (pos_ + n >= text_.size() || !std::isalnum(static_cast<unsigned char>(text_[pos_ + n])));
  }

  bool AtString() {
    Skip();
    return pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#');
  }

  // Joins adjacent pieces into one string: 'It''s'#10 gives It's and a line feed. White space is
  // not skipped between pieces, which is how a list tells 'one' 'two' (two strings) from
  // 'one'#10'two' (one string).
  std::string String() {
    std::string s;
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (text_[pos_] == '#') {
        size_t start = ++pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (start == pos_) Fail("expected a character code");
        int code = std::stoi(text_.substr(start, pos_ - start));
        // A code becomes exactly one byte of the result.
        if (code > 255) Fail("character code above 255");
        s += static_cast<char>(code);
        continue;
      }
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("unterminated string");
        if (text_[pos_] == '\'') {
          // A doubled quote stands for one quote character. pos_ moves to the second quote here,
          // and the loop's own increment then steps past it.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            s += '\'';
            ++pos_;
            continue;
          }
          ++pos_;
          break;
        }
        s += text_[pos_];
      }
    }
    return s;
  }

  std::vector<std::string> FileLines(const std::string& file) {
    std::ifstream in(base_ + "/" + file, std::ios::binary);
    if (!in) Fail("cannot read " + file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      // The file is opened in binary mode, so the carriage return of a CRLF ending is removed
      // here. "a\r\nb\n" gives the two lines a and b, with no empty line after the last newline.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  void Value(const std::string& property) {
    Skip();
    if (pos_ >= text_.size()) Fail("expected a value");
    char c = text_[pos_];
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = pos_++;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      writer_.WriteInteger(property, std::stoi(text_.substr(start, pos_ - start)));
    } else if (AtString()) {
      writer_.WriteString(property, String());
    } else if (c == '[') {
      ++pos_;
      std::vector<std::string> items;
      while (!Peek(']')) {
        items.push_back(Word());
        if (!Peek(']')) Expect(',');
      }
      ++pos_;
      writer_.WriteSet(property, items);
    } else if (c == '(') {
      ++pos_;
      std::vector<std::string> lines;
      while (!Peek(')')) {
        if (!AtString()) Fail("expected a string");
        lines.push_back(String());
      }
      ++pos_;
      // This test and the one for lines must come before the plain identifier case, which would
      // otherwise take the word as a value.
      writer_.WriteStrings(property, lines);
    } else if (PeekWord("binary")) {
      Word();
      Expect('(');
      Skip();
      std::string file = String();
      Expect(')');
      std::ifstream in(base_ + "/" + file, std::ios::binary);
      if (!in) Fail("cannot read " + file);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      writer_.WriteBinary(property, [&bytes](TStream& s) { s.WriteBuffer(bytes.data(), bytes.size()); });
    } else if (PeekWord("lines")) {
      Word();
      Expect('(');
      Skip();
      std::string file = String();
      Expect(')');
      writer_.WriteStrings(property, FileLines(file));
    } else {
      std::string word = Word();
      if (word == "True" || word == "False") writer_.WriteBoolean(property, word == "True");
      else writer_.WriteIdent(property, word);
    }
  }

  void Object() {
    if (Word() != "object") Fail("expected 'object'");
    std::string name = Word();
    Expect(':');
    std::string class_name = Word();
    // The text gives the name before the class, while the writer takes the class first.
    writer_.BeginObject(class_name, name);
    // Properties come first, then the nested objects.
    while (!PeekWord("object") && !PeekWord("end")) {
      std::string property = Word();
      Expect('=');
      Value(property);
    }
    // Closes the property list, and the EndList after "end" closes the list of children. Both are
    // written even when a list is empty. A property placed after a nested object fails with
    // "expected 'end'".
    writer_.EndList();
    while (PeekWord("object")) Object();
    if (Word() != "end") Fail("expected 'end'");
    writer_.EndList();
  }

  // Held by reference, so the caller's text must outlive the compiler.
  const std::string& text_;
  std::string base_;
  TWriter writer_;
  std::string name_;
  size_t pos_ = 0;
};

}  // namespace

void CompileForm(const std::string& text, const std::string& base_folder, TStream& out,
                 const std::string& source_name) {
  Compiler(text, base_folder, out, source_name).Run();
}
