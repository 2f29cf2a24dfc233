// The journal's text and the places it may act on (journal_places.h).
#include "runstate/journal_places.h"

#include "platform/files.h"

namespace journal {
namespace {

using kiv::CanonicalPath;
using kiv::SamePath;

// The number of fields of each kind of record; nothing for a kind setup
// does not write.
std::optional<size_t> FieldsOf(const std::string& kind) {
  // Parse keeps an empty last field, so "replace" counts two fields even when nothing was moved
  // aside. Problem indexes the fields by these counts, so a changed count needs its checks changed
  // too.
  if (kind == "installation" || kind == "earlier" || kind == "folder" || kind == "remove-folder" || kind == "sweep")
    return 1;
  if (kind == "replace" || kind == "reg-key" || kind == "bytes") return 2;
  if (kind == "reg-none") return 3;
  if (kind == "reg-value") return 5;
  if (kind == "committed") return 0;
  return std::nullopt;
}

// Two digits make a byte, so an odd length fails. Only lower-case digits pass, and so does the
// empty text: a value or file may have held no bytes.
bool IsHex(const std::string& text) {
  if (text.size() % 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One to ten digits with no sign or space; unlike in IsHex, the empty text fails.
bool IsDecimal(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A full path with a drive ("C:\...") or a share ("\\server\share\...")
// below which every part is a plain name (kiv::IsInsideName).
bool IsPlainFullPath(const std::string& path) {
  std::string p = CanonicalPath(path);
  // Where the first part below the root begins: 3 for "C:\dir", 12 for "\\srv\share\dir" (server
  // is 5 and share 11 there).
  std::size_t rest = 0;
  if (p.size() >= 3 && p[1] == ':' && p[2] == '\\' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    rest = 3;
  } else if (p.compare(0, 2, "\\\\") == 0) {
    std::size_t server = p.find('\\', 2);
    std::size_t share = server == std::string::npos ? server : p.find('\\', server + 1);
    // Rejects an empty server or share name and a path that ends before the backslash after the
    // share; the substr calls below rely on both positions being found.
    if (server == 2 || share == std::string::npos || share == server + 1) return false;
    std::string host = p.substr(2, server - 2);
    if (host == "?" || host == "." || kiv::NamesDevice(p.substr(2, share - 2))) return false;  // the device namespace
    rest = share + 1;
  } else {
    return false;
  }
  // A root alone has nothing after rest and fails, which is what keeps roots out of
  // IsFolderOrParent.
  return rest < p.size() && kiv::IsInsideName(p.substr(rest));
}

// path is folder itself or one of its parents, and not a root.
bool IsFolderOrParent(const std::string& path, const std::string& folder) {
  // The order of the arguments matters: folder must lie in path. For "C:\Apps\Quindex", "C:\Apps"
  // passes, while "C:\Apps\Quindex\sub" does not.
  return IsPlainFullPath(path) && kiv::IsSameOrInside(folder, CanonicalPath(path));
}

// The name of path directly inside folder; "" when it is not directly
// inside or is no plain name.
std::string NameIn(const std::string& path, const std::string& folder) {
  std::string p = CanonicalPath(path);
  std::size_t slash = p.rfind('\\');
  // The parent keeps its backslash, so that for "C:\a.txt" it is the root "C:\" and not "C:".
  if (slash == std::string::npos || !SamePath(p.substr(0, slash + 1), folder)) return {};
  std::string name = p.substr(slash + 1);
  return kiv::IsInsideName(name) ? name : std::string();
}

bool IsAsideName(const std::string& name) {
  // The first six characters tell a file moved aside from setup's other temporary names, such as
  // "~kqnew" ones.
  return kiv::IsSetupTemporaryName(name) && files::FoldName(name.substr(0, 6)) == files::FoldName("~kqold");
}

bool IsKnownRoot(const std::string& root) {
  return root == "HKEY_LOCAL_MACHINE" || root == "HKEY_CURRENT_USER" || root == "HKEY_CLASSES_ROOT";
}

// A key path with no empty part and no leading or trailing backslash.
bool IsPlainKey(const std::string& key) {
  // The empty test comes first because front() and back() are undefined on an empty string.
  if (key.empty() || key.front() == '\\' || key.back() == '\\') return false;
  return key.find("\\\\") == std::string::npos;
}

// key is inner itself or lies inside it (registry names compare without case).
bool KeyInside(const std::string& key, const std::string& inner) {
  std::string k = files::FoldName(key), i = files::FoldName(inner);
  // The backslash test stops at a whole part: "Software\AppTwo" begins with "Software\App" but is
  // not inside it.
  return k == i || (k.size() > i.size() && k.compare(0, i.size(), i) == 0 && k[i.size()] == '\\');
}

// Judges records in journal order and remembers the folders that the first two name. Later records
// are measured against those, so one Judge must see the whole journal from index 0, stopping at
// the first problem.
class Judge {
 public:
  explicit Judge(const Places& places) : places_(places) {}

  // What is wrong with record at position index; "" when it is inside.
  std::string Problem(const Record& r, size_t index) {
    std::optional<size_t> fields = FieldsOf(r.kind);
    // Must precede every use of f below, which is indexed without further checks.
    if (!fields || r.fields.size() != *fields) return "not a record setup writes";
    const std::vector<std::string>& f = r.fields;
    if (index == 0 && r.kind != "installation") return "the journal does not begin by naming its installation folder";
    if (r.kind == "installation") return index == 0 ? AdoptFolder(f[0]) : "a second installation folder";
    if (r.kind == "earlier") return index == 1 ? AdoptFolder(f[0]) : "an earlier folder out of place";
    if (r.kind == "folder" || r.kind == "remove-folder") {
      for (const std::string& folder : folders_)
        if (IsFolderOrParent(f[0], folder)) return {};
      return "neither the installation folder nor one of its parents";
    }
    // folders_[0] exists here: index 0 got past the checks above only if its folder was adopted.
    // The earlier folder of a move is not swept.
    if (r.kind == "sweep") return SamePath(f[0], folders_[0]) ? std::string() : "not the installation folder";
    if (r.kind == "replace") {
      std::string folder;
      if (!IsOurFile(f[0], &folder)) return "a file that is not the product's";
      // The aside name must be in the same folder as the file it came from; an empty one means
      // there was no file to move.
      if (!f[1].empty() && !IsAsideName(NameIn(f[1], folder))) return "an aside name that is not setup's";
      return {};
    }
    if (r.kind == "bytes") {
      if (!IsShortcut(f[0])) return "a file that is not the product's shortcut";
      return IsHex(f[1]) ? std::string() : "damaged";
    }
    if (r.kind == "committed") return {};
    // The registry records.
    if (!IsKnownRoot(f[0]) || !IsPlainKey(f[1])) return "not a key setup writes";
    // With a place "Software\A\B", the key "Software\A\B\C" is inside and "Software\A" is a
    // parent.
    bool inside = false, parent = false;
    for (const Key& key : places_.keys) {
      if (key.root != f[0]) continue;
      inside = inside || KeyInside(f[1], key.path);
      parent = parent || KeyInside(key.path, f[1]);
    }
    // A parent is enough only here, since undo removes such a key only when it is empty; records
    // about values must be inside.
    if (r.kind == "reg-key") return inside || parent ? std::string() : "not a key setup writes";
    if (!inside) return "not a key setup writes";
    if (r.kind == "reg-value" && (!IsDecimal(f[3]) || !IsHex(f[4]))) return "damaged";
    return {};
  }

 private:
  std::string AdoptFolder(const std::string& folder) {
    if (!IsPlainFullPath(folder)) return "not a full path of plain names";
    // The folder rule sees the name Windows gives the folder, but folders_ keeps the journal's
    // spelling, because later records are compared with it as text.
    std::string canonical = places_.canonical ? places_.canonical(folder) : CanonicalPath(folder);
    switch (kiv::CheckFolder(canonical, places_.system)) {
      case kiv::FolderVerdict::Ok:
        break;
      case kiv::FolderVerdict::SystemFolder:
        return "a folder of the system";
      case kiv::FolderVerdict::Device:
        return "a device";
    }
    if (places_.within && (places_.within->empty() || !kiv::IsPathInside(canonical, *places_.within)))
      return "not inside the folder of the user's own programs";
    folders_.push_back(CanonicalPath(folder));
    return {};
  }

  bool IsShortcut(const std::string& path) const {
    // NameIn gives "" for a path outside the folder, which an empty shortcut_name could match;
    // hence the second test.
    for (const std::string& folder : places_.shortcut_folders)
      if (SamePath(NameIn(path, folder), places_.shortcut_name) && !places_.shortcut_name.empty()) return true;
    return false;
  }

  // A file directly inside one of the folders, or a shortcut; *folder gets
  // the folder it is in.
  bool IsOurFile(const std::string& path, std::string* folder) const {
    // *folder is set even when the answer is false, and keeps its trailing backslash; without any
    // backslash, npos + 1 wraps to 0 and it is empty.
    std::string p = CanonicalPath(path);
    *folder = p.substr(0, p.rfind('\\') + 1);
    for (const std::string& ours : folders_)
      if (!NameIn(p, ours).empty()) return true;
    return IsShortcut(p);
  }

  // Held by reference: the places must outlive the Judge.
  const Places& places_;
  std::vector<std::string> folders_;  // the installation folder, then the earlier one
};

}  // namespace

std::string Line(const Record& record) {
  std::string line = record.kind;
  // Nothing is escaped, so a tab or line break within a field would read back as a further field
  // or record.
  for (const std::string& field : record.fields) line.append("\t").append(field);
  line += "\r\n";
  return line;
}

std::optional<std::vector<Record>> Parse(std::string_view text) {
  std::vector<Record> records;
  bool header = false;
  // Only text up to a line feed is taken, which drops a last line that was cut off.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
      continue;
    }
    Record record;
    size_t tab = line.find('\t');
    record.kind = std::string(line.substr(0, tab));
    while (tab != std::string_view::npos) {
      size_t next = line.find('\t', tab + 1);
      // "replace", tab, "A", tab gives the fields "A" and "": a closing tab still adds an empty
      // field.
      record.fields.emplace_back(line.substr(tab + 1, next == std::string_view::npos ? next : next - tab - 1));
      tab = next;
    }
    // A blank line becomes a record with an empty kind, which FieldsOf does not know, so the
    // journal is refused.
    records.push_back(std::move(record));
  }
  if (!header) return std::nullopt;
  return records;
}

std::string FirstOutside(const std::vector<Record>& records, const Places& places) {
  Judge judge(places);
  for (size_t i = 0; i < records.size(); ++i) {
    std::string problem = judge.Problem(records[i], i);
    if (problem.empty()) continue;
    std::string line = Line(records[i]);
    // Takes off the CR LF that Line added.
    line.resize(line.size() - 2);
    line.append(": ").append(problem);
    return line;
  }
  return {};
}

}  // namespace journal
