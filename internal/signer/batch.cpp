// SPDX-License-Identifier: Apache-2.0
// The batch: worker threads take files in list order and carry each one from
// hashing to a staged sidecar; the calling thread commits staged sidecars in
// groups and hands outcomes to the caller in list order. Workers never run
// more than a window ahead of the outcome the caller is waiting for, which
// bounds memory and open files however long the list.
#include "signer/batch.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sync/sync.h"

namespace sealwick::signer {
namespace {

// Outcomes (and staged sidecars) a worker may run ahead of the caller. Also
// the largest group of sidecars committed together.
constexpr size_t kMinWindow = 128;
constexpr size_t kMaxCPUThreads = 256;

size_t cores() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxCPUThreads);
}

bool asksAuthorities(const Signer& signer, const SignOptions& options) {
  if (options.NoTimestamp) return false;
  return options.RequireTimestamp || signer.Timestamps().Policy.Mode != "off";
}

errors::Error writeError(const errors::Error& cause) {
  return errors::Wrap(cause, "failed to write .vrfy JSON");
}

// A file's sidecar staged, with the outcome it gives once committed.
struct Staged {
  SignResult result;
  fileio::AtomicWriter writer;
};

// The steps of one file, the same whatever the number in flight: hashed and
// signed (holding a place of cpu, when given, meanwhile), its trusted
// timestamps settled, its sidecar staged.
errors::Result<Staged> prepare(const Signer& signer, const fileio::FileAt& file,
                               const SignOptions& options, sync::Semaphore* cpu) {
  if (cpu != nullptr) cpu->Acquire();
  auto doc = signer.CreateDocument(file, options);
  if (cpu != nullptr) cpu->Release();
  if (!doc) return errors::Fail(doc.error());

  SignResult result;
  if (auto st = addTrustedTimestamps(signer.Timestamps(), *doc, result, options); !st)
    return errors::Fail(st.error());
  auto out = stageSidecar(*doc, file);
  if (!out) return errors::Fail(out.error());
  result.VrfyPath = file.Path + ".vrfy";
  return Staged{std::move(result), std::move(*out)};
}

// The sidecar takes its name now, alone.
errors::Result<SignResult> commitAlone(Staged staged) {
  if (auto st = staged.writer.Commit(); !st) return errors::Fail(writeError(st.error()));
  return std::move(staged.result);
}

// One file after another on the calling thread.
void signInTurn(const Signer& signer, std::span<const fileio::FileAt> files,
                const SignOptions& options, const ReportFunc& report) {
  for (size_t i = 0; i < files.size(); ++i) {
    auto staged = prepare(signer, files[i], options, nullptr);
    report(i, staged ? commitAlone(std::move(*staged))
                     : errors::Result<SignResult>(errors::Fail(staged.error())));
  }
}

class Batch {
 public:
  Batch(const Signer& signer, std::span<const fileio::FileAt> files, const SignOptions& options,
        size_t filesInFlight)
      : signer_(signer),
        files_(files),
        options_(options),
        workers_(std::min(filesInFlight, files.size())),
        window_(std::max(kMinWindow, 2 * filesInFlight)),
        cpu_(static_cast<std::ptrdiff_t>(cores())) {}

  void Run(const ReportFunc& report);

 private:
  struct Grouped {
    size_t index;
    Staged staged;
  };

  void work();
  void sign(size_t index);
  // Records an outcome; the caller holds mu_.
  void settle(size_t index, errors::Result<SignResult> outcome);
  void finish(size_t index, errors::Result<SignResult> outcome);
  void commit(std::vector<Grouped> group);

  const Signer& signer_;
  const std::span<const fileio::FileAt> files_;
  const SignOptions& options_;
  const size_t workers_;
  const size_t window_;
  sync::Semaphore cpu_;

  std::mutex mu_;
  std::condition_variable progress_;  // an outcome settled or a sidecar staged
  std::condition_variable room_;      // the window moved on
  size_t next_ = 0;                   // the next file to start
  size_t reported_ = 0;               // outcomes handed to the caller
  // Outcomes of reported_, reported_ + 1, ...; empty while under way.
  std::deque<std::optional<errors::Result<SignResult>>> outcomes_;
  std::vector<Grouped> staged_;
};

void Batch::Run(const ReportFunc& report) {
  std::vector<std::thread> threads;
  threads.reserve(workers_);
  for (size_t i = 0; i < workers_; ++i) {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers: slower, not wrong
    }
  }
  if (threads.empty()) return signInTurn(signer_, files_, options_, report);

  std::unique_lock lock(mu_);
  while (reported_ < files_.size()) {
    if (!staged_.empty()) {
      std::vector<Grouped> group = std::move(staged_);
      staged_.clear();
      lock.unlock();
      commit(std::move(group));
      lock.lock();
      continue;
    }
    if (!outcomes_.empty() && outcomes_.front()) {
      errors::Result<SignResult> outcome = std::move(*outcomes_.front());
      outcomes_.pop_front();
      const size_t index = reported_++;
      room_.notify_all();
      lock.unlock();
      report(index, outcome);
      lock.lock();
      continue;
    }
    progress_.wait(lock);
  }
  lock.unlock();
  for (auto& t : threads) t.join();
}

void Batch::work() {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mu_);
      room_.wait(lock, [&] { return next_ >= files_.size() || next_ < reported_ + window_; });
      if (next_ >= files_.size()) return;
      index = next_++;
    }
    sign(index);
  }
}

void Batch::sign(size_t index) {
  auto staged = prepare(signer_, files_[index], options_, &cpu_);
  if (!staged) return finish(index, errors::Fail(staged.error()));
  // Only a sidecar that replaces one waits for a group: it is flushed before
  // its rename. A new one needs no flush and takes its name now.
  if (!staged->writer.Flushes()) return finish(index, commitAlone(std::move(*staged)));
  std::lock_guard lock(mu_);
  staged_.push_back(Grouped{index, std::move(*staged)});
  progress_.notify_all();
}

void Batch::settle(size_t index, errors::Result<SignResult> outcome) {
  const size_t slot = index - reported_;
  if (outcomes_.size() <= slot) outcomes_.resize(slot + 1);
  outcomes_[slot] = std::move(outcome);
}

void Batch::finish(size_t index, errors::Result<SignResult> outcome) {
  std::lock_guard lock(mu_);
  settle(index, std::move(outcome));
  progress_.notify_all();
}

void Batch::commit(std::vector<Grouped> group) {
  std::vector<fileio::AtomicWriter> writers;
  writers.reserve(group.size());
  for (Grouped& g : group) writers.push_back(std::move(g.staged.writer));
  std::vector<errors::Status> done = fileio::CommitAll(writers);

  std::lock_guard lock(mu_);
  for (size_t i = 0; i < group.size(); ++i) {
    if (done[i]) {
      settle(group[i].index, std::move(group[i].staged.result));
    } else {
      settle(group[i].index, errors::Fail(writeError(done[i].error())));
    }
  }
}

}  // namespace

std::optional<size_t> ParseFilesInFlight(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return kMaxFilesInFlight;
  if (ec != std::errc() || n == 0) return std::nullopt;
  return std::min(n, kMaxFilesInFlight);
}

size_t DefaultFilesInFlight(const Signer& signer, const SignOptions& options) {
  if (!asksAuthorities(signer, options)) return std::min(cores(), kMaxFilesInFlight);
  return std::min(std::max(cores(), 2 * timestamp::kRequestsPerAuthority), kMaxFilesInFlight);
}

void SignAll(const Signer& signer, std::span<const fileio::FileAt> files,
             const SignOptions& options, size_t filesInFlight, const ReportFunc& report) {
  if (filesInFlight <= 1 || files.size() <= 1) return signInTurn(signer, files, options, report);
  Batch(signer, files, options, filesInFlight).Run(report);
}

}  // namespace sealwick::signer
