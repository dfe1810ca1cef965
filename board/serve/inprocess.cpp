#include "board/serve/inprocess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <stdexcept>

namespace board {

void ScriptedCaller::write(std::string_view bytes) {
  if (!transferring_) {
    screen_.append(bytes);
    for (auto it = when_shown_.begin(); it != when_shown_.end();) {
      if (screen_.find(it->first) == std::string::npos) {
        ++it;
        continue;
      }
      auto action = std::move(it->second);
      it = when_shown_.erase(it);
      action();
    }
    return;
  }
  while (!bytes.empty()) {
    ssize_t w = ::write(peer_, bytes.data(), bytes.size());
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      connected_ = false;
      return;
    }
    bytes.remove_prefix(size_t(w));
  }
}

InProcessHost::InProcessHost(InProcessOptions options)
    : options_(std::move(options)),
      clock_(options_.start_ms),
      image_(image::kSize),
      core_(options_.settings, image_, clock_, log_),
      start_ms_(options_.start_ms),
      last_step_ms_(options_.start_ms) {
  if (options_.data_service) {
    std::string error;
    store_ = MailStore::open(options_.settings.dir, error, [this](const std::string& line) { log_.log(line); });
    if (!store_) throw std::runtime_error(error);
    data_ = std::make_unique<DataService>(*store_, log_, options_.settings, options_.own_folder_operations,
                                          options_.own_cut_operation);
    core_.set_data_service(data_.get());
    core_.publish_folders(store_->folders());
  }
  core_.connect_caller(options_.node, &caller_, options_.user);
  task_ = core_.start_door_task(options_.node, false).value();
  if (options_.attach && options_.attach_delay_ms == 0) {
    core_.post_attach_info(task_);
    attach_posted_ = true;
  }
}

void InProcessHost::type(std::string line, int64_t delay_ms) { type_bytes(line + "\r", delay_ms); }
void InProcessHost::type_bytes(std::string bytes, int64_t delay_ms) {
  steps_.push_back({Step::type, std::move(bytes), delay_ms});
}
void InProcessHost::hangup(int64_t delay_ms) { steps_.push_back({Step::hangup, {}, delay_ms}); }

void InProcessHost::idle(int64_t ms) {
  if (core_.programs_running()) {
    // Real programs run in real time: give them a moment before the virtual clock moves on.
    std::vector<pollfd> fds;
    for (int fd : core_.program_fds()) fds.push_back({fd, POLLIN, 0});
    if (caller_.transferring()) fds.push_back({caller_.transfer_peer(), POLLIN, 0});
    poll(fds.data(), fds.size(), 5);
    if (caller_.transferring() && (fds.back().revents & (POLLIN | POLLHUP))) {
      char buf[16384];
      ssize_t got = read(caller_.transfer_peer(), buf, sizeof buf);
      if (got > 0) core_.caller_input(options_.node, std::string_view(buf, size_t(got)));
    }
    core_.pump_programs();
  }
  clock_.advance_ms(ms);
  if (on_clock_moved) on_clock_moved();
  int64_t now = clock_.now_ms();
  if (options_.attach && !attach_posted_ && now - start_ms_ >= options_.attach_delay_ms) {
    core_.post_attach_info(task_);
    attach_posted_ = true;
  }
  // A step waits until the door has taken what was typed before it.
  if (!steps_.empty() && now - last_step_ms_ >= steps_.front().delay_ms &&
      !core_.has_wakeup(task_)) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    last_step_ms_ = now;
    if (step.kind == Step::type) {
      core_.caller_input(options_.node, step.bytes);
    } else {
      caller_.set_connected(false);
      core_.caller_gone(options_.node);
    }
  }
  if (now - start_ms_ > options_.give_up_ms) throw std::runtime_error("the door did not end");
}

void InProcessHost::int86(uint8_t number, wire::Registers& regs) {
  wire::Registers asked = regs;
  switch (core_.interrupt(task_, number, regs)) {
    case HostCore::Outcome::done:
      core_.answered(task_);
      return;
    case HostCore::Outcome::wait_yield:
      idle(kTickMs);
      return;
    case HostCore::Outcome::wait_pause:
      idle(std::max<int64_t>(core_.pause_until(task_) - clock_.now_ms(), 0));
      return;
    case HostCore::Outcome::wait_receive:
      idle(kTickMs);
      regs = asked;
      if (core_.interrupt(task_, number, regs) != HostCore::Outcome::done) regs.ax = wire::kReceiveNothing;
      return;
    case HostCore::Outcome::wait_lock:
      throw std::logic_error("another task holds the lock in a single-task host");
  }
}

}  // namespace board
