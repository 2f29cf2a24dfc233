// Helpers shared by the file store's tests: byte strings, sample inputs and a
// folder of their own inside the temporary folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/exceptions.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace testutil {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(gen());
  return out;
}

// Compressible bytes with literals, matches of every length and runs: words
// picked at random from a small vocabulary, now and then a run of one byte.
inline Bytes TextLike(size_t n, uint32_t seed) {
  static const char* const words[] = {"setup ", "program ", "the ", "archive ", "library ", "KIV ", "Quindex ",
                                      "\r\n", "installs ", "into ", "folder ", "a", "b", "0123456789abcdefgh"};
  std::mt19937 gen(seed);
  Bytes out;
  while (out.size() < n) {
    uint32_t r = gen();
    if (r % 97 == 0) {
      out.insert(out.end(), 10 + r % 300, uint8_t(r >> 8));
    } else {
      const char* w = words[r % (sizeof words / sizeof words[0])];
      while (*w) out.push_back(uint8_t(*w++));
    }
  }
  out.resize(n);
  return out;
}

// The message of the exception that f raises, or "" when it raises none.
template <typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// A fresh folder inside the temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("kq_test_" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// Points the system temporary folder (TMP on Windows, TMPDIR elsewhere) at
// path while it lives, so that a test sees only its own working files.
class TempFolderOverride {
 public:
  explicit TempFolderOverride(const std::string& path) : saved_(Current()) { Set(path); }
  ~TempFolderOverride() { Set(saved_); }
  TempFolderOverride(const TempFolderOverride&) = delete;
  TempFolderOverride& operator=(const TempFolderOverride&) = delete;

 private:
  static void Set(const std::string& path) {
#ifdef _WIN32
    SetEnvironmentVariableA("TMP", path.empty() ? nullptr : path.c_str());
#else
    if (path.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", path.c_str(), 1);
#endif
  }
  static std::string Current() {
#ifdef _WIN32
    char buffer[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("TMP", buffer, sizeof buffer);
    return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
    const char* v = std::getenv("TMPDIR");
    return v ? v : "";
#endif
  }
  std::string saved_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace testutil
