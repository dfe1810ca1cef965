#include "qwk/reflow_ahead.h"

#include <system_error>

namespace qwk {

ReflowAhead::ReflowAhead(ReflowVariant variant) : variant_(variant) {
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread: each text is reflowed when it is taken.
  }
}

void ReflowAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReflowAhead::reflow(Job& job) const {
  if (job.text.size() > kMaxText) return;
  TextViewReflowSource source(variant_, job.text);
  job.out.reserve(job.text.size());
  bool spilled = false;
  qwk_reflow_into(source, job.out, nullptr, std::string::npos, spilled);
}

uint64_t ReflowAhead::post(std::string_view text) {
  bool wake;
  uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = first_ + jobs_.size();
    jobs_.push_back(Job{text, {}, false});
    wake = next_ == ticket;  // the thread has caught up and waits for this one
  }
  if (wake) changed_.notify_all();
  return ticket;
}

const std::string* ReflowAhead::take(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  while (first_ < ticket && !jobs_.empty()) {  // earlier texts the door is done with
    jobs_.pop_front();
    ++first_;
  }
  if (ticket != first_ || jobs_.empty()) return nullptr;  // not a ticket handed out
  Job& job = jobs_.front();
  if (!thread_.joinable()) {
    // No thread: this one is reflowed now, on the door's.
    if (!job.done) reflow(job), job.done = true, next_ = ticket + 1;
  } else {
    door_waits_ = true;
    changed_.wait(lock, [&] { return job.done; });
    door_waits_ = false;
  }
  return job.text.size() > kMaxText ? nullptr : &job.out;
}

void ReflowAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || next_ < first_ + jobs_.size(); });
    if (stop_) return;
    Job& job = jobs_[size_t(next_ - first_)];
    lock.unlock();
    reflow(job);
    lock.lock();
    job.done = true;
    ++next_;
    if (door_waits_) changed_.notify_all();
  }
}

}  // namespace qwk
