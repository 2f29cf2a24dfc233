// The upper-case table as runs, looked up by binary search.
#include "zip/format/upcase.h"

#include <algorithm>
#include <iterator>

#include "zip/format/utf8.h"

namespace upcase {
namespace {

// Six bytes a run: the delta is added modulo 0x10000, since every code and
// its upper case lie in the plane.
struct Run {
  uint16_t first;
  uint16_t delta;
  uint8_t count;
  uint8_t step;
};

constexpr Run kRuns[] = {
#include "zip/format/upcase_table.inc"
};

}  // namespace

uint32_t Upper(uint32_t code) {
  if (code >= 0x10000) return code;
  // The last run that starts at or before code.
  const Run* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), code,
                                    [](uint32_t c, const Run& r) { return c < r.first; });
  if (run == std::begin(kRuns)) return code;
  --run;
  uint32_t offset = code - run->first;
  if (offset % run->step != 0 || offset / run->step >= run->count) return code;
  return uint16_t(code + run->delta);
}

std::string Fold(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t length = utf8::SequenceAt(name, i);
    if (length == 0) {
      out += name[i++];
      continue;
    }
    uint32_t code = utf8::Decode(name, i, length);
    uint32_t upper = Upper(code);
    if (upper == code)
      out.append(name.data() + i, length);
    else
      utf8::Append(out, upper);
    i += length;
  }
  return out;
}

size_t Utf16Length(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8::SequenceAt(text, i);
    units += length == 4 ? 2 : 1;
    i += length == 0 ? 1 : length;
  }
  return units;
}

}  // namespace upcase
