// An extraction target that keeps files in memory, for tests and fuzzing:
// it records what extraction would put on disk, and how.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zip/format/extract.h"

class MemoryTarget : public ExtractTarget {
 public:
  // Files are kept only while their total stays under keep_limit bytes; beyond
  // it only their sizes are counted (fuzzing).
  explicit MemoryTarget(size_t keep_limit = size_t(-1)) : keep_limit_(keep_limit) {}

  std::map<std::string, std::string> files;  // committed files by "a/b/c" path
  std::vector<std::string> folders;          // MakeFolder calls, in order
  size_t discarded = 0;                      // files opened and not committed

  void MakeFolder(const std::vector<std::string>& path) override { folders.push_back(Join(path)); }

  std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path, bool overwrite) override {
    std::string key = Join(path);
    if (!overwrite && files.count(key)) return nullptr;
    return std::unique_ptr<OutputFile>(new File(*this, key));
  }

  static std::string Join(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& p : path) out += (out.empty() ? "" : "/") + p;
    return out;
  }

 private:
  class File : public OutputFile {
   public:
    File(MemoryTarget& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    ~File() override {
      if (!committed_) ++owner_.discarded;
    }
    void Write(const void* data, size_t count) override {
      size_ += count;
      if (owner_.kept_ + size_ <= owner_.keep_limit_) bytes_.append(static_cast<const char*>(data), count);
    }
    void Commit(int64_t) override {
      committed_ = true;
      owner_.kept_ += bytes_.size();
      owner_.files[key_] = std::move(bytes_);
    }

   private:
    MemoryTarget& owner_;
    std::string key_;
    std::string bytes_;
    size_t size_ = 0;
    bool committed_ = false;
  };
  size_t keep_limit_;
  size_t kept_ = 0;
};
