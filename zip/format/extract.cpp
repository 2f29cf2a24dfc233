#include "zip/format/extract.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>

#include "filestore/crc32.h"
#include "platform/threads.h"
#include "zip/format/block_table.h"
#include "zip/format/entry_names.h"
#include "zip/format/zip_error.h"

namespace {

// The calling thread wakes this often, to report progress well within
// kProgressIntervalMs.
constexpr unsigned kTickMs = kProgressIntervalMs / 2;
// Entries handed out beyond the next one to rename: bounds the finished
// files waiting for their turn.
constexpr size_t kMaxAhead = 256;

// Thrown inside a worker to drop an entry that will never be renamed.
struct Abandoned {};

// A worker's block when its task is a whole entry.
constexpr size_t kWholeEntry = SIZE_MAX;

class Extraction {
 public:
  Extraction(const ZipReader& reader, ExtractTarget& target, const ExtractOptions& options,
             const ExtractProgress& progress)
      : reader_(reader), target_(target), options_(options), progress_(progress) {}

  ExtractResult Run();

 private:
  enum class State { Waiting, Ready, Running, Written, Failed, Done };
  struct Job {
    const PlannedEntry* planned;
    State state = State::Waiting;
    bool skipped = false;                  // an existing file left alone
    int64_t modified_time = 0;             // worked out by the calling thread: mktime keeps shared state
    std::unique_ptr<OutputFile> file;      // Written: closed, waiting for its rename
    std::exception_ptr error;              // Failed
    std::vector<std::string> folder;       // the folder made for it
    size_t folders_made = 0;               // its innermost levels that it made
    // Its tasks not yet finished: one, or an entry in blocks' blocks. Such
    // an entry also has its table, its file from its preparation on, and
    // each block's CRC-32 as inflated.
    size_t tasks_left = 1;
    blocktable::Table table;
    std::vector<uint32_t> block_crcs;
    size_t blocks_taken = 0;  // by workers so far
  };
  // How the calling thread's loop ended: keep is the count of jobs whose
  // results stay; error is what to raise (none with cancelled: Cancelled).
  struct Outcome {
    size_t keep;
    std::exception_ptr error;
    bool cancelled = false;
  };

  // Counts what passes to a file, and gives up once the job no longer
  // matters. A block's bytes go at their place in the file, from at on.
  class Sink : public ByteSink {
   public:
    Sink(Extraction& owner, size_t job, OutputFile& file, uint64_t at = kAppend)
        : owner_(owner), job_(job), file_(file), at_(at) {}
    void Write(const void* data, size_t count) override {
      if (job_ >= owner_.abandon_from_.load()) throw Abandoned();
      if (at_ == kAppend) {
        file_.Write(data, count);
      } else {
        file_.WriteAt(at_, data, count);
        at_ += count;
      }
      owner_.written_ += count;
    }

   private:
    static constexpr uint64_t kAppend = UINT64_MAX;
    Extraction& owner_;
    size_t job_;
    OutputFile& file_;
    uint64_t at_;
  };

  void Work();
  void Finish(size_t j, threads::Lock& lock);
  // A whole file that the first output buffer holds (extract.h).
  static bool IsSmall(const Job& job) {
    return job.table.Count() == 0 && job.planned->entry->uncompressed_size <= EntryExtractor::kOutputBufferBytes;
  }
  Outcome Coordinate();
  void Prepare(Job& job);
  void Abandon(size_t from);
  bool Report(threads::Lock& lock, size_t next);
  uint64_t Done() const;
  std::string NameAt(size_t j) const;

  const ZipReader& reader_;
  ExtractTarget& target_;
  const ExtractOptions& options_;
  const ExtractProgress& progress_;
  ExtractPlan plan_;
  std::vector<Job> jobs_;
  ExtractResult result_;
  uint64_t skipped_bytes_ = 0;
  uint64_t last_report_ms_ = 0;  // threads::MonotonicMs

  threads::Mutex mutex_;
  threads::Condition work_changed_;  // workers wait on it
  threads::Condition job_changed_;   // the calling thread waits on it
  // Ready jobs in the order made ready, taken from ready_taken_ on (a job
  // in blocks once its last block is taken); emptied whenever every one is
  // taken.
  std::vector<size_t> ready_;
  size_t ready_taken_ = 0;
  bool finished_ = false;
  unsigned small_workers_ = 0;  // the most that write small files at once (extract.h)
  unsigned small_running_ = 0;  // workers writing small files now
  std::atomic<size_t> abandon_from_{SIZE_MAX};  // jobs from here on are dropped
  std::atomic<uint64_t> written_{0};
};

std::string Extraction::NameAt(size_t j) const {
  if (jobs_.empty()) return std::string();
  return jobs_[std::min(j, jobs_.size() - 1)].planned->entry->name;
}

uint64_t Extraction::Done() const { return std::min(plan_.total_bytes, written_.load() + skipped_bytes_); }

void Extraction::Abandon(size_t from) {
  if (from < abandon_from_.load()) abandon_from_ = from;
}

// A worker: takes the next ready task and writes it, a whole entry into a
// file it creates, a block into its entry's file; the last task of an entry
// finishes its file.
void Extraction::Work() {
  EntryExtractor extractor(reader_.Source());
  for (;;) {
    size_t j, block = kWholeEntry;
    bool small;
    {
      threads::Lock lock(mutex_);
      while (!finished_ && (ready_taken_ == ready_.size() ||
                            (IsSmall(jobs_[ready_[ready_taken_]]) && small_running_ == small_workers_)))
        work_changed_.Wait(lock);
      if (ready_taken_ == ready_.size()) return;
      j = ready_[ready_taken_];
      Job& job = jobs_[j];
      small = IsSmall(job);
      small_running_ += small;
      if (!job.block_crcs.empty()) block = job.blocks_taken++;
      if (block == kWholeEntry || job.blocks_taken == job.block_crcs.size()) ++ready_taken_;
      if (ready_taken_ == ready_.size()) {
        ready_.clear();
        ready_taken_ = 0;
      }
      job.state = State::Running;
    }
    Job& job = jobs_[j];
    const ZipEntry& entry = *job.planned->entry;
    std::unique_ptr<OutputFile> made;  // a whole entry's
    std::exception_ptr error;
    uint32_t crc = 0;
    try {
      if (j >= abandon_from_.load()) throw Abandoned();
      if (block == kWholeEntry) {
        made = target_.CreateOutput(job.planned->path);
        Sink sink(*this, j, *made);
        extractor.Extract(entry, sink);
      } else {
        // The entry's file stays until its last block is finished.
        Sink sink(*this, j, *job.file, job.table.SpanOf(block).output_offset);
        crc = extractor.ExtractBlock(entry, job.table, block, sink);
      }
    } catch (const Abandoned&) {
    } catch (...) {
      error = std::current_exception();
    }
    threads::Lock lock(mutex_);
    // A worker kept from a small file by the others may take it now.
    if (small && small_running_-- == small_workers_) work_changed_.NotifyAll();
    if (made) job.file = std::move(made);
    if (block != kWholeEntry) job.block_crcs[block] = crc;
    if (error && !job.error) {
      job.error = error;
      Abandon(j);  // an entry's other blocks stop too
    }
    if (--job.tasks_left == 0) Finish(j, lock);
  }
}

// The entry's last task is done: its file is checked (an entry in blocks:
// the CRC-32 combined from its blocks') and closed, or (a task failed, or
// the entry was dropped) removed. The lock is held on entry and on return.
void Extraction::Finish(size_t j, threads::Lock& lock) {
  Job& job = jobs_[j];
  const ZipEntry& entry = *job.planned->entry;
  std::unique_ptr<OutputFile> file = std::move(job.file);
  std::exception_ptr error = job.error;
  bool keep = file && !error && j < abandon_from_.load();
  lock.Unlock();
  if (keep) {
    try {
      if (!job.block_crcs.empty()) {
        uint32_t crc = job.block_crcs[0];
        for (size_t b = 1; b < job.block_crcs.size(); ++b)
          crc = crc::Combine(crc, job.block_crcs[b], job.table.SpanOf(b).output_bytes);
        if (crc != entry.crc32) zipfault::CrcMismatch(entry.name);
      }
      file->Close(job.modified_time);
    } catch (...) {
      error = std::current_exception();
      keep = false;
    }
  }
  if (!keep) file.reset();  // its temporary file goes now
  lock.Relock();
  if (keep) {
    job.file = std::move(file);
    job.state = State::Written;
  } else {
    job.state = State::Failed;
    job.error = error;
    if (error) Abandon(j + 1);
  }
  job_changed_.NotifyAll();
}

// Makes the job's folders and decides whether it has a file to write; an
// entry in blocks gets its file here, which its blocks then share.
void Extraction::Prepare(Job& job) {
  const PlannedEntry& p = *job.planned;
  bool folder_entry = p.entry->IsFolder();
  job.folder = p.path;
  if (!folder_entry) job.folder.pop_back();
  if (!job.folder.empty()) job.folders_made = target_.MakeFolder(job.folder);
  bool kept = std::binary_search(options_.keep, options_.keep + options_.keep_count,
                                 static_cast<unsigned long>(p.entry - reader_.Entries().data()));
  if (!folder_entry && (kept || (!options_.overwrite && target_.Exists(p.path)))) job.skipped = true;
  job.modified_time = p.entry->ModifiedTime();
  if (!folder_entry && !job.skipped && job.table.Count() > 0) {
    ZipReader::CheckSupported(*p.entry);
    job.file = target_.CreateOutput(p.path);
    job.tasks_left = job.table.Count();
    job.block_crcs.assign(job.tasks_left, 0);
  }
}

// Calls progress with the lock released; false when it asks to stop.
bool Extraction::Report(threads::Lock& lock, size_t next) {
  last_report_ms_ = threads::MonotonicMs();
  if (!progress_) return true;
  uint64_t done = Done();
  std::string name = NameAt(next);
  lock.Unlock();
  bool go_on = progress_(done, plan_.total_bytes, name);
  lock.Relock();
  return go_on;
}

Extraction::Outcome Extraction::Coordinate() {
  size_t prepared = 0, next = 0;
  threads::Lock lock(mutex_);
  try {
    for (;;) {
      // Rename finished files in archive order.
      while (next < prepared) {
        Job& job = jobs_[next];
        if (job.state == State::Failed) return {next + 1, job.error};
        if (job.state != State::Done && job.state != State::Written) break;
        if (job.state == State::Written) {
          std::unique_ptr<OutputFile> file = std::move(job.file);
          lock.Unlock();
          std::exception_ptr error;
          bool in_place = false;
          try {
            in_place = file->Publish(options_.overwrite);
          } catch (...) {
            error = std::current_exception();
          }
          file.reset();
          lock.Relock();
          if (error) return {next + 1, error};
          ++(in_place ? result_.extracted : result_.skipped);
          job.state = State::Done;
        }
        ++next;
        if (threads::MonotonicMs() - last_report_ms_ >= kTickMs &&
            !Report(lock, next))
          return {next, nullptr, true};
      }
      if (next == jobs_.size()) return {next, nullptr};

      // Hand out the next entries: their folders first, made here in archive order.
      while (prepared < jobs_.size() && prepared < next + kMaxAhead) {
        Job& job = jobs_[prepared++];
        lock.Unlock();
        std::exception_ptr error;
        try {
          Prepare(job);
        } catch (...) {
          error = std::current_exception();
        }
        lock.Relock();
        if (error) {
          job.state = State::Failed;
          job.error = error;
          Abandon(prepared);
          break;
        }
        if (job.planned->entry->IsFolder() || job.skipped) {
          if (job.skipped) {
            ++result_.skipped;
            skipped_bytes_ += job.planned->entry->uncompressed_size;
          }
          job.state = State::Done;
        } else {
          job.state = State::Ready;
          ready_.push_back(prepared - 1);
          work_changed_.NotifyAll();
        }
      }
      if (threads::MonotonicMs() - last_report_ms_ >= kTickMs &&
          !Report(lock, next))
        return {next, nullptr, true};
      if (next < prepared && (jobs_[next].state == State::Ready || jobs_[next].state == State::Running))
        job_changed_.WaitFor(lock, kTickMs);
    }
  } catch (...) {
    // progress threw, or this thread ran out of memory: stop as at a failure.
    return {next, std::current_exception()};
  }
}

ExtractResult Extraction::Run() {
  plan_ = PlanExtraction(reader_, options_);
  jobs_ = std::vector<Job>(plan_.entries.size());
  size_t tasks = 0;  // whole files, and the blocks of entries in blocks
  bool inflating = false;  // tasks that are not small files
  for (size_t j = 0; j < jobs_.size(); ++j) {
    jobs_[j].planned = &plan_.entries[j];
    const ZipEntry& entry = *plan_.entries[j].entry;
    if (entry.IsFolder()) continue;
    jobs_[j].table = blocktable::Parse(entry);
    tasks += std::max<size_t>(1, jobs_[j].table.Count());
    inflating = inflating || !IsSmall(jobs_[j]);
  }
  {
    threads::Lock lock(mutex_);
    if (!Report(lock, 0)) zipfault::Cancelled();
  }

  const unsigned cores = threads::CoreCount();
  small_workers_ = options_.threads ? options_.threads : std::min(cores, kMaxExtractThreads);
  unsigned workers = options_.threads || !inflating ? small_workers_ : std::min(cores, kMaxInflateThreads);
  if (workers > tasks) workers = unsigned(tasks);
  threads::WorkerGroup group;
  // However this scope ends, the workers are told to end before they are joined.
  struct EndWorkers {
    Extraction& e;
    size_t keep;
    ~EndWorkers() {
      threads::Lock lock(e.mutex_);
      e.finished_ = true;
      if (keep < e.jobs_.size()) {
        e.Abandon(keep);
        e.ready_.clear();
        e.ready_taken_ = 0;
      }
      e.work_changed_.NotifyAll();
    }
  };
  Outcome outcome{0, nullptr};
  {
    EndWorkers end{*this, 0};
    for (unsigned w = 0; w < workers; ++w)
      if (!group.Start([this] { Work(); })) break;
    if (workers > 0 && group.Count() == 0) throw std::bad_alloc();
    outcome = Coordinate();
    end.keep = outcome.keep;
  }
  group.Join();  // Work catches everything of its own

  // What comes after the last job that stays goes: finished files (their
  // temporary files), then the folders made for those jobs, innermost first.
  for (size_t j = jobs_.size(); j-- > outcome.keep;) {
    Job& job = jobs_[j];
    job.file.reset();
    for (size_t level = 0; level < job.folders_made; ++level) {
      target_.RemoveFolder(job.folder);
      job.folder.pop_back();  // the next level out
    }
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if (outcome.cancelled) zipfault::Cancelled();
  if (progress_) progress_(plan_.total_bytes, plan_.total_bytes, NameAt(jobs_.size()));
  return result_;
}

}  // namespace

ExtractResult ExtractArchive(const ZipReader& reader, ExtractTarget& target, const ExtractOptions& options,
                             const ExtractProgress& progress) {
  return Extraction(reader, target, options, progress).Run();
}
