/*
 * Reports zip failures by throwing EZipFault with a kind for the program and a message for the
 * user. The functions do not return to their caller, so code after a call can rely on the tested
 * condition not holding. Entry names pass through Quoted before they enter a message, while file
 * and folder paths are inserted as given. Several functions share one kind and differ only in
 * their text, so a handler that looks at the kind alone cannot tell them apart.
 */
#include "zip/format/zip_error.h"

#include <cstdio>

#include "zip/format/utf8.h"

namespace zipfault {

// Only the kinds listed here keep their value. Any other becomes NotReadable with the general
// text, so kinds such as WriteError or Cancelled have to be thrown through their own functions.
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

// Puts a name in quotation marks with control characters and malformed bytes shown as hex, so that
// the message stays on one line and is well-formed UTF-8. A line feed inside a name appears as
// \x0A.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = utf8::SequenceAt(name, i);
    // Only one byte is consumed here, so reading resumes right after a bad one: C3 followed by A
    // comes out as \xC3A, with the A kept.
    if (n == 0 || c < 0x20 || c == 0x7F) {
      // The escape takes four characters and a terminating zero, which fits.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
    } else {
      out.append(name, i, n);
      i += n;
    }
  }
  return out + "\"";
}

void EntryDamaged(const std::string& entry) {
  // The temporary string from Quoted lives until the end of the full expression, so its c_str
  // pointer stays valid while Format runs.
  throw EZipFault(ZipFault::EntryDamaged, Format("Zip entry %s is damaged", Quoted(entry).c_str()));
}
// Has the same kind as EntryDamaged; only the message tells that the data ran past the declared
// size.
void EntryTooLong(const std::string& entry) {
  throw EZipFault(ZipFault::EntryDamaged,
                  Format("Zip entry %s holds more data than its declared size", Quoted(entry).c_str()));
}
void CrcMismatch(const std::string& entry) {
  throw EZipFault(ZipFault::CrcMismatch, Format("CRC mismatch in zip entry %s", Quoted(entry).c_str()));
}
void Encrypted(const std::string& entry) {
  throw EZipFault(ZipFault::Unsupported,
                  Format("Zip entry %s is encrypted, which is not supported", Quoted(entry).c_str()));
}
void UnsupportedMethod(const std::string& entry, unsigned method) {
  throw EZipFault(ZipFault::Unsupported, Format("Zip entry %s uses compression method %u, which is not supported",
                                                Quoted(entry).c_str(), method));
}
void RefusedName(const std::string& entry) {
  throw EZipFault(ZipFault::RefusedName, Format("Refused zip entry name %s", Quoted(entry).c_str()));
}
void InFolder(const std::string& entry) {
  throw EZipFault(ZipFault::RefusedName,
                  Format("Zip entry %s is in a folder; setup installs a product's files into one folder, so the "
                         "archive's entries carry no folder names",
                         Quoted(entry).c_str()));
}

void SetupsOwnName(const std::string& entry) {
  throw EZipFault(ZipFault::RefusedName,
                  Format("Zip entry %s has the name of a file setup writes itself", Quoted(entry).c_str()));
}

void DirectionMark(const std::string& entry) {
  throw EZipFault(ZipFault::RefusedName,
                  Format("Zip entry %s holds a character that changes the direction of text, so its name would not "
                         "show as it is",
                         Quoted(entry).c_str()));
}

void NameTooLong(const std::string& entry, size_t max_units) {
  // The cast matches %u, which takes an unsigned int, while size_t may be wider.
  throw EZipFault(ZipFault::RefusedName, Format("Zip entry %s has a name longer than %u characters",
                                                Quoted(entry).c_str(), unsigned(max_units)));
}

void CannotWrite(const std::string& path, const std::string& reason) {
  throw EZipFault(ZipFault::WriteError, Format("Cannot write file %s: %s", path.c_str(), reason.c_str()));
}
void NoTemporaryName(const std::string& path) {
  CannotWrite(path, "every temporary name in its folder is taken");
}
void CannotCreateFolder(const std::string& path, const std::string& reason) {
  throw EZipFault(ZipFault::WriteError, Format("Cannot create folder %s: %s", path.c_str(), reason.c_str()));
}
void TooLarge(const std::string& what) {
  throw EZipFault(ZipFault::WriteError, Format("%s is too large for a zip archive without Zip64", what.c_str()));
}
// The kind thrown is WriteError; ZipFault::DuplicateName is the kind that CollidingNames throws.
void DuplicateName(const std::string& entry) {
  throw EZipFault(ZipFault::WriteError, Format("Duplicate zip entry name %s", Quoted(entry).c_str()));
}
// PlanExtraction passes the name LandingPlaces returned as first and the entry it is adding as
// second.
void CollidingNames(const std::string& first, const std::string& second) {
  throw EZipFault(ZipFault::DuplicateName, Format("Zip entries %s and %s would be written under the same name",
                                                  Quoted(first).c_str(), Quoted(second).c_str()));
}
void Cancelled() { throw EZipFault(ZipFault::Cancelled, "Extraction cancelled"); }
void BadArgument(const std::string& what) {
  throw EZipFault(ZipFault::BadArgument, Format("Invalid argument: %s", what.c_str()));
}

}  // namespace zipfault
