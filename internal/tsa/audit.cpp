// SPDX-License-Identifier: Apache-2.0
// The audit log. Lines are appended by whichever request finds no flush
// under way: it takes every line queued so far, writes them in one call and
// syncs once, while the requests that queue meanwhile wait for the next
// round. A line is whole in the file or missing; only a crash in the middle
// of a write can leave a torn last line, which the reader skips and the next
// opening ends with a line feed.
#include <filesystem>
#include <fstream>

#include "json/json.h"
#include "text/format.h"
#include "tsa/system.h"
#include "tsa/tsa.h"

namespace sealwick::tsa {

struct AuditLog::Handle {
  sys::LogFile File;
  ~Handle() { sys::CloseLog(File); }
};

errors::Result<std::unique_ptr<AuditLog>> AuditLog::Open(std::string path, uint64_t maxBytes) {
  std::unique_ptr<AuditLog> log(new AuditLog(std::move(path), maxBytes));
  if (auto st = log->openFile(); !st) return errors::Fail(st.error());
  return log;
}

AuditLog::AuditLog(std::string path, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

AuditLog::~AuditLog() = default;

errors::Status AuditLog::openFile() {
  file_.reset();
  auto f = sys::OpenLog(path_);
  if (!f) return errors::Fail(errors::Wrap(f.error(), text::Format("cannot open %s", path_)));
  file_ = std::make_unique<Handle>();
  file_->File = *f;
  size_ = f->Size;
  // A torn line from a crash is closed off so the next line stands alone.
  if (!f->EndsWithLineFeed) {
    if (auto st = sys::WriteAll(file_->File, "\n"); !st) return st;
    ++size_;
  }
  return {};
}

errors::Status AuditLog::flush(std::string& batch) {
  if (reopen_.exchange(false) || size_ >= maxBytes_) {
    if (size_ >= maxBytes_) {
      // Aside under the time of the switch; a log is never deleted here.
      std::string stamp = text::FormatMicros(text::Now());
      for (char& c : stamp)
        if (c == ':') c = '-';
      std::error_code ec;
      std::filesystem::rename(path_, path_ + "." + stamp, ec);
      if (ec) return errors::Fail(errors::Plain("cannot rotate " + path_ + ": " + ec.message()));
    }
    if (auto st = openFile(); !st) return st;
  }
  if (auto st = sys::WriteAll(file_->File, batch); !st)
    return errors::Fail(errors::Wrap(st.error(), "cannot write the audit log"));
  if (auto st = sys::SyncData(file_->File); !st)
    return errors::Fail(errors::Wrap(st.error(), "cannot sync the audit log"));
  size_ += batch.size();
  ++syncs_;
  return {};
}

errors::Status AuditLog::Append(std::string_view line) {
  std::unique_lock lock(mu_);
  pending_.append(line);
  pending_.push_back('\n');
  const uint64_t mine = ++queued_;
  while (durable_ < mine) {
    if (!flushing_) {
      flushing_ = true;
      std::string batch;
      batch.swap(pending_);
      const uint64_t upTo = queued_;
      lock.unlock();
      errors::Status st = flush(batch);
      lock.lock();
      flushing_ = false;
      if (!st) {
        failed_ = st;
        failedUpTo_ = upTo;
      }
      durable_ = upTo;
      done_.notify_all();
      continue;
    }
    done_.wait(lock);
  }
  if (!failed_ && mine <= failedUpTo_) return failed_;
  return {};
}

errors::Result<AuditCounts> CheckAudit(const std::string& path, const didcore::DIDDocument& doc) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Fail(errors::Plain("cannot open " + path));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AuditCounts counts;
  size_t start = 0;
  uint64_t number = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    const bool last = end == std::string::npos;
    const std::string_view line =
        std::string_view(all).substr(start, last ? std::string::npos : end - start);
    start = last ? all.size() : end + 1;
    ++number;
    // Left by a crash in the middle of a write: cut short, then closed off
    // by the next opening.
    if (line.empty()) continue;
    auto parsed = json::Parse(line);
    if (!parsed || !parsed->is_object()) {
      if (last || start >= all.size() || line.back() != '}') {
        ++counts.Torn;
      } else {
        counts.Problems.push_back(text::Format("line %d: not a JSON object", number));
      }
      continue;
    }
    ++counts.Lines;
    const json::Value& v = *parsed;
    timestamp::TimestampProof token{std::string(timestamp::kTokenType),
                                    v.value("time", ""),
                                    v.value("nonce", ""),
                                    v.value("messageImprint", ""),
                                    std::string(timestamp::kHashAlgorithm),
                                    v.value("verificationMethod", ""),
                                    "assertionMethod",
                                    v.value("proofValue", "")};
    if (auto ok = timestamp::VerifyTokenSignature(token, doc); !ok) {
      counts.Problems.push_back(
          text::Format("line %d (serial %s): %v", number, v.value("serial", ""), ok.error()));
      continue;
    }
    ++counts.Valid;
  }
  return counts;
}

}  // namespace sealwick::tsa
