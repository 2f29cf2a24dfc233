/*
 * Turns each failure of the zip code into a thrown EZipFault that pairs a kind with a finished
 * message. Archive-level failures go through Raise, which has a fixed text for each kind. Failures
 * about an entry or a path are small functions that hand a format string to RaiseNamed or
 * RaiseAbout, or format on their own when a number or other text goes in. Entry names pass through
 * Quoted first, so odd bytes from an archive cannot break the message. None of the raising
 * functions returns.
 */
#include "zip/format/zip_error.h"

#include <cstdio>

#include "zip/format/utf8.h"

namespace zipfault {

// A kind that is not archive-level lands in default, which changes fault as well as keeping the
// general text, so the code and the message of the exception still agree.
void Raise(ZipFault fault) {
  const char* text = "Error reading Zip File";
  switch (fault) {
    case ZipFault::EndRecord: text = "Error 2 reading Zip file"; break;
    case ZipFault::Directory: text = "Error 3 reading Zip file"; break;
    case ZipFault::LocalHeader: text = "Error 4 reading Zip file"; break;
    case ZipFault::Overlap: text = "Error 5 reading Zip file"; break;
    case ZipFault::NoEntries: text = "No valid zip entries found"; break;
    default: fault = ZipFault::NotReadable; break;
  }
  throw EZipFault(fault, text);
}

// Walks the name one UTF-8 sequence at a time. A control byte is itself a well-formed sequence of
// length 1, hence the extra tests on c: the bytes 61 01 62 come out as "a\x01b" in quotes.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = utf8::SequenceAt(name, i);
    if (n == 0 || c < 0x20 || c == 0x7F) {
      // An escape is four characters and a terminator, so 8 bytes hold it.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      // Steps over one byte only, so that a valid sequence right after a bad byte is still found.
      ++i;
    } else {
      out.append(name.data() + i, n);
      i += n;
    }
  }
  out += '"';
  return out;
}

namespace {

// The failures whose text names one thing: format holds one %s, for the
// entry's quoted name (or, RaiseAbout, two: a path and the reason). Out of
// line, so that each failure is a call with its text rather than a copy of
// the formatting and the throw.
[[noreturn]] __attribute__((noinline)) void RaiseNamed(ZipFault fault, const char* format, const std::string& entry) {
  throw EZipFault(fault, Format(format, Quoted(entry).c_str()));
}
// Neither string is quoted here; a caller that passes entry names quotes them first, as
// CollidingNames does.
[[noreturn]] __attribute__((noinline)) void RaiseAbout(ZipFault fault, const char* format, const std::string& path,
                                                       const std::string& reason) {
  throw EZipFault(fault, Format(format, path.c_str(), reason.c_str()));
}

}  // namespace

void EntryDamaged(const std::string& entry) { RaiseNamed(ZipFault::EntryDamaged, "Zip entry %s is damaged", entry); }
// Shares the EntryDamaged kind, so only the text tells the two failures apart.
void EntryTooLong(const std::string& entry) {
  RaiseNamed(ZipFault::EntryDamaged, "Zip entry %s holds more data than its declared size", entry);
}
void CrcMismatch(const std::string& entry) { RaiseNamed(ZipFault::CrcMismatch, "CRC mismatch in zip entry %s", entry); }
void Encrypted(const std::string& entry) {
  RaiseNamed(ZipFault::Unsupported, "Zip entry %s is encrypted, which is not supported", entry);
}
void UnsupportedMethod(const std::string& entry, unsigned method) {
  throw EZipFault(ZipFault::Unsupported, Format("Zip entry %s uses compression method %u, which is not supported",
                                                Quoted(entry).c_str(), method));
}
void RefusedName(const std::string& entry) { RaiseNamed(ZipFault::RefusedName, "Refused zip entry name %s", entry); }
void InFolder(const std::string& entry) {
  RaiseNamed(ZipFault::RefusedName,
             "Zip entry %s is in a folder; setup installs a product's files into one folder, so the archive's "
             "entries carry no folder names",
             entry);
}

void SetupsOwnName(const std::string& entry) {
  RaiseNamed(ZipFault::RefusedName, "Zip entry %s has the name of a file setup writes itself", entry);
}

void DirectionMark(const std::string& entry) {
  RaiseNamed(ZipFault::RefusedName,
             "Zip entry %s holds a character that changes the direction of text, so its name would not show as it "
             "is",
             entry);
}

// The cast makes the argument match %u, since size_t can be wider than unsigned.
void NameTooLong(const std::string& entry, size_t max_units) {
  throw EZipFault(ZipFault::RefusedName, Format("Zip entry %s has a name longer than %u characters",
                                                Quoted(entry).c_str(), unsigned(max_units)));
}

void CannotWrite(const std::string& path, const std::string& reason) {
  RaiseAbout(ZipFault::WriteError, "Cannot write file %s: %s", path, reason);
}
void NoTemporaryName(const std::string& path) {
  CannotWrite(path, "every temporary name in its folder is taken");
}
void CannotCreateFolder(const std::string& path, const std::string& reason) {
  RaiseAbout(ZipFault::WriteError, "Cannot create folder %s: %s", path, reason);
}
void TooLarge(const std::string& what) {
  throw EZipFault(ZipFault::WriteError, Format("%s is too large for a zip archive without Zip64", what.c_str()));
}
// The kind is WriteError although the enum has a DuplicateName; that one is raised by
// CollidingNames, for names that clash on extraction.
void DuplicateName(const std::string& entry) {
  RaiseNamed(ZipFault::WriteError, "Duplicate zip entry name %s", entry);
}
void CollidingNames(const std::string& first, const std::string& second) {
  RaiseAbout(ZipFault::DuplicateName, "Zip entries %s and %s would be written under the same name", Quoted(first),
             Quoted(second));
}
void Cancelled() { throw EZipFault(ZipFault::Cancelled, "Extraction cancelled"); }
void BadArgument(const std::string& what) {
  throw EZipFault(ZipFault::BadArgument, Format("Invalid argument: %s", what.c_str()));
}

}  // namespace zipfault
