// An extraction target that keeps files in memory, for tests and fuzzing:
// it records what extraction would put on disk, and how. Files are written
// by extraction's worker threads, so its books are kept under a lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zip/format/extract.h"

class MemoryTarget : public ExtractTarget {
 public:
  // Files are kept only while their total stays under keep_limit bytes; beyond
  // it only their sizes are counted (fuzzing).
  explicit MemoryTarget(size_t keep_limit = size_t(-1)) : keep_limit_(keep_limit) {}

  // Read these once extraction has returned.
  std::map<std::string, std::string> files;  // published files by "a/b/c" path
  std::vector<std::string> folders;          // folders that exist, in the order made
  std::vector<std::string> published;        // paths in the order published
  size_t discarded = 0;                      // temporary files removed unpublished
  size_t open_temporaries = 0;               // temporary files not yet published or removed

  size_t MakeFolder(const std::vector<std::string>& path) override {
    size_t made = 0;
    for (size_t i = 1; i <= path.size(); ++i) {
      std::string key = Join(std::vector<std::string>(path.begin(), path.begin() + i));
      if (made_.insert(key).second) {
        folders.push_back(key);
        ++made;
      }
    }
    return made;
  }
  void RemoveFolder(const std::vector<std::string>& path) override {
    std::string key = Join(path);
    made_.erase(key);
    for (auto it = folders.begin(); it != folders.end(); ++it)
      if (*it == key) {
        folders.erase(it);
        break;
      }
  }
  bool Exists(const std::vector<std::string>& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files.count(Join(path)) || made_.count(Join(path));
  }
  std::unique_ptr<OutputFile> CreateOutput(const std::vector<std::string>& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_temporaries;
    return std::unique_ptr<OutputFile>(new File(*this, Join(path)));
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
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      if (!published_) {
        ++owner_.discarded;
        --owner_.open_temporaries;
      }
    }
    void Write(const void* data, size_t count) override {
      size_ += count;
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      if (owner_.kept_ + size_ <= owner_.keep_limit_) bytes_.append(static_cast<const char*>(data), count);
    }
    // Blocks may come in any order: the bytes between are zeros until written.
    void WriteAt(uint64_t offset, const void* data, size_t count) override {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      size_t end = size_t(offset) + count;
      if (end > size_) size_ = end;
      if (owner_.kept_ + size_ > owner_.keep_limit_) return;
      if (bytes_.size() < end) bytes_.resize(end);
      bytes_.replace(size_t(offset), count, static_cast<const char*>(data), count);
    }
    void Close(int64_t) override {}
    bool Publish(bool replace) override {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      if (!replace && owner_.files.count(key_)) return false;
      published_ = true;
      --owner_.open_temporaries;
      owner_.kept_ += bytes_.size();
      owner_.files[key_] = std::move(bytes_);
      owner_.published.push_back(key_);
      return true;
    }

   private:
    MemoryTarget& owner_;
    std::string key_;
    std::string bytes_;
    size_t size_ = 0;
    bool published_ = false;
  };
  std::mutex mutex_;
  std::set<std::string> made_;
  size_t keep_limit_;
  size_t kept_ = 0;
};
