#include "board/core/core.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include "board/data/data_service.h"
#include "wire/layout.h"
#include "util/datestamp.h"
#include "util/le.h"

namespace board {

using wire::FarPtr;
using wire::Registers;
namespace ur = wire::user_record;
namespace ns = wire::node_status;

namespace {

constexpr size_t kMaxLine = 240;         // longest input line the host edits
constexpr size_t kMaxRaw = 4096;         // the caller's bytes kept since the last line (the latest)
constexpr size_t kMaxQueued = 64;        // messages one mailbox holds
constexpr size_t kMaxSend = 4096;        // longest message a task may send
constexpr size_t kMaxLongText = 65535;   // longest text of the long-text path
constexpr size_t kMaxRecords = 20000;    // commands and port calls kept for a look

std::vector<uint8_t> words(std::initializer_list<uint16_t> ws) {
  std::vector<uint8_t> out;
  for (uint16_t w : ws) {
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
  }
  return out;
}

}  // namespace

HostCore::HostCore(BoardSettings settings, std::span<uint8_t> image_bytes, const util::Clock& clock, HostLog& log)
    : settings_(std::move(settings)), memory_(image_bytes), clock_(clock), log_(log) {
  nodes_.resize(size_t(settings_.nodes));
  for (uint16_t t = 0; t < image::kMaxTasks; ++t) memory_.write16(task_entry(t).plus(wire::task_entry::state), 0xFFFF);
  for (uint16_t n = 0; n < nodes_.size(); ++n)
    memory_.write_text(node_status(n).plus(ns::activity), ns::activity_width, "Waiting for call");
}

FarPtr HostCore::user_record(uint16_t node) const { return {image::kUserSegment, uint16_t(node * ur::size)}; }
FarPtr HostCore::node_status(uint16_t node) const { return {image::kNodeSegment, uint16_t(node * ns::size)}; }
FarPtr HostCore::task_entry(uint16_t task) const {
  return {image::kTaskTableSegment, uint16_t(task * wire::task_entry::size)};
}

void HostCore::set_folder_name(int folder, const std::string& name) {
  if (folder < 0 || folder >= int(wire::host_config::folder_count)) return;
  FarPtr p{image::kConfigSegment,
           uint16_t(wire::host_config::folder_names(settings_.host_version) +
                    size_t(folder) * wire::host_config::folder_name_width)};
  memory_.write_text(p, wire::host_config::folder_name_width, name);
}

void HostCore::publish_folders(const std::vector<std::pair<int, std::string>>& folders) {
  for (int f = 0; f < int(wire::host_config::folder_count); ++f) set_folder_name(f, "");
  for (const auto& [number, name] : folders) set_folder_name(number, name);
}

void HostCore::take_user_record(uint16_t node) {
  // The door changes only the read pointers of its caller.
  Node& n = nodes_[node];
  FarPtr r = user_record(node);
  n.user.msgbase_date = memory_.read16(r.plus(ur::msgbase_date));
  n.user.msgbase_time = memory_.read16(r.plus(ur::msgbase_time));
  n.user.bulletin_time = memory_.read32(r.plus(ur::bulletin_time));
  log_.log("node " + std::to_string(node) + ": the read pointers of " + n.user.name + " were taken over");
  if (user_changed_) user_changed_(node, n.user);
}

void HostCore::fill_user_record(uint16_t node, const UserInfo& u) {
  FarPtr r = user_record(node);
  memory_.fill(r, 0, ur::size);
  memory_.write_text(r.plus(ur::name), ur::name_width, u.name);
  memory_.write_text(r.plus(ur::alias), ur::alias_width, u.alias);
  std::tm now = clock_.local_time();
  memory_.write16(r.plus(ur::call_date), util::day_number_of(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
  memory_.write16(r.plus(ur::call_time), util::packed_time_of(now.tm_hour, now.tm_min));
  memory_.write16(r.plus(ur::msgbase_date), u.msgbase_date);
  memory_.write16(r.plus(ur::msgbase_time), u.msgbase_time);
  memory_.write32(r.plus(ur::folder_skip), uint32_t(u.folder_skip));
  memory_.write32(r.plus(ur::folder_skip + 4), uint32_t(u.folder_skip >> 32));
  memory_.write32(r.plus(ur::folder_access), uint32_t(u.folder_access));
  memory_.write32(r.plus(ur::folder_access + 4), uint32_t(u.folder_access >> 32));
  memory_.write32(r.plus(ur::library_access), uint32_t(u.library_access));
  if (ur::library_bits(settings_.host_version) == 64)
    memory_.write32(r.plus(ur::library_access + 4), uint32_t(u.library_access >> 32));
  memory_.write16(r.plus(ur::user_flags), u.user_flags);
  memory_.write_text(r.plus(ur::file_tag), ur::file_tag_width, u.file_tag);
  memory_.write32(r.plus(ur::bulletin_time), u.bulletin_time);
  memory_.write16(r.plus(ur::files_date), u.files_date);
  memory_.write16(node_status(node).plus(ns::screen_mode), uint16_t(u.screen_mode));
}

void HostCore::connect_caller(uint16_t node, CallerPort* port, const UserInfo& user) {
  if (node >= nodes_.size()) return;
  Node& n = nodes_[node];
  n.port = port;
  n.connected = true;
  n.line.clear();
  n.raw.clear();
  n.last_was_cr = false;
  n.transfer_over = false;
  n.user = user;
  n.last_activity_ms = clock_.now_ms();
  fill_user_record(node, user);
  memory_.write_text(node_status(node).plus(ns::activity), ns::activity_width, "Online");
  log_.log("node " + std::to_string(node) + ": " + user.name + " is online");
}

bool HostCore::carrier(uint16_t node) const { return node < nodes_.size() && nodes_[node].connected; }

bool HostCore::posting(uint16_t node) const { return node < nodes_.size() && nodes_[node].posting; }

void HostCore::caller_input(uint16_t node, std::string_view bytes) {
  if (node >= nodes_.size()) return;
  Node& n = nodes_[node];
  if (!bytes.empty()) n.last_activity_ms = clock_.now_ms();
  if (n.transfer_task) {
    auto p = programs_.find(*n.transfer_task);
    if (p != programs_.end()) p->second.to_program.append(bytes);
    return;
  }
  if (n.transfer_over) return;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // The bytes as they came are kept for a transfer program that may start before the next line
    // (a receiver on the caller's side starts as soon as its protocol is chosen); the LF of a
    // CR LF belongs to the line before.
    if (c != '\n' || !n.last_was_cr) {
      if (n.raw.size() >= kMaxRaw) n.raw.erase(0, n.raw.size() - kMaxRaw / 2);
      n.raw += ch;
    }
    if (c == '\r') {
      show(node, "\r");
      deliver_line(node);
      n.last_was_cr = true;
      continue;
    }
    if (c == '\n') {
      if (!n.last_was_cr) {
        show(node, "\r");
        deliver_line(node);
      }
      n.last_was_cr = false;
      continue;
    }
    if (c == 0) continue;  // the NUL of a telnet CR NUL
    n.last_was_cr = false;
    if (n.escape.swallow(c)) continue;
    if (c == 0x08 || c == 0x7F) {
      if (!n.line.empty()) {
        n.line.pop_back();
        if (n.port) n.port->write("\b \b");
      }
    } else if (c >= 0x20 && n.line.size() < kMaxLine) {
      n.line += ch;
      if (n.port) n.port->write(std::string_view(&ch, 1));
    }
  }
}

void HostCore::deliver_line(uint16_t node) {
  Node& n = nodes_[node];
  std::vector<uint8_t> msg = words({wire::code::text, 1});
  msg.insert(msg.end(), n.line.begin(), n.line.end());
  msg.push_back(0);
  n.line.clear();
  n.raw.clear();
  post(door_mailbox(node), std::move(msg));
}

size_t HostCore::drop_typed_lines(uint16_t node) {
  auto it = mailboxes_.find(door_mailbox(node));
  if (it == mailboxes_.end()) return 0;
  return std::erase_if(it->second, [](const std::vector<uint8_t>& m) {
    return m.size() >= 2 && util::get16(m.data()) == wire::code::text;
  });
}

void HostCore::caller_gone(uint16_t node) {
  if (node >= nodes_.size()) return;
  Node& n = nodes_[node];
  if (!n.connected) return;
  n.connected = false;
  log_.log("node " + std::to_string(node) + ": the caller has gone");
  // A transfer program loses its line with the caller.
  if (n.transfer_task) {
    auto p = programs_.find(*n.transfer_task);
    if (p != programs_.end() && p->second.pid > 0 && !p->second.exited) kill(-p->second.pid, SIGTERM);
  }
  // A door that has not taken its attach information yet finds the news there instead.
  for (auto& msg : mailboxes_[wire::kAttachMailbox]) {
    if (msg.size() >= 4 && util::get16(msg.data()) == wire::attach_info::code_attach &&
        util::get16(msg.data() + 2) == node) {
      util::put16(msg.data(), wire::attach_info::code_gone);
      return;
    }
  }
  post(door_mailbox(node), words({wire::code::gone, node}));
}

bool HostCore::runs_program(uint16_t node) const {
  for (const auto& [task, p] : programs_) {
    auto t = tasks_.find(task);
    if (t != tasks_.end() && t->second.node == node) return true;
  }
  for (const auto& [task, requester] : handed_) {
    auto t = tasks_.find(task);
    if (t != tasks_.end() && t->second.node == node) return true;
  }
  return false;
}

void HostCore::check_inactivity(uint16_t node) {
  if (node >= nodes_.size() || settings_.idle_limit_ms <= 0) return;
  Node& n = nodes_[node];
  if (!n.connected || !n.door_task) return;
  int64_t now = clock_.now_ms();
  // A download that runs for an hour is not idleness; the limit starts afresh when it ends.
  if (runs_program(node)) n.last_activity_ms = now;
  if (now - n.last_activity_ms < settings_.idle_limit_ms) return;
  int64_t limit_s = settings_.idle_limit_ms / 1000;
  std::string span = limit_s % 60 == 0 ? std::to_string(limit_s / 60) + " minutes" : std::to_string(limit_s) + " seconds";
  log_.log("node " + std::to_string(node) + ": " + n.user.name + " is disconnected: nothing typed for " + span +
           " (inactivity limit)");
  show(node, "\r\rNothing typed for " + span + ": the call is ended. Goodbye!\r");
  caller_gone(node);
}

std::optional<uint16_t> HostCore::start_door_task(uint16_t node, bool post_attach) {
  if (node >= nodes_.size()) return std::nullopt;
  uint16_t task = 0;
  for (uint16_t i = 0; i + 1 < image::kMaxTasks; ++i) {
    uint16_t candidate = uint16_t(1 + (next_task_ - 1 + i) % (image::kMaxTasks - 1));
    if (!task_alive(candidate)) {
      task = candidate;
      break;
    }
  }
  if (task == 0) {
    log_.log("node " + std::to_string(node) + ": no free task for the door");
    return std::nullopt;
  }
  next_task_ = uint16_t(task + 1);
  tasks_[task] = Task{node, true, 0};
  memory_.fill(FarPtr{task_segment(task), 0}, 0, 65536);
  memory_.write16(task_entry(task).plus(wire::task_entry::state), 1);
  nodes_[node].door_task = task;
  nodes_[node].posting = false;
  mailboxes_.erase(door_mailbox(node));
  if (settings_.zip_program == BoardSettings::ZipProgram::host) {
    // Cores beside the door's own (the collection writes faster than several cores deflate);
    // they run only when nothing else wants the processor.
    const int cores = int(std::thread::hardware_concurrency());
    const unsigned threads = unsigned(std::clamp(cores - 2, 1, 8));
    pack_ahead_[node] = std::make_unique<PackAhead>(settings_.node_dir(node) / "qwk" / "messages.dat",
                                                    DeflateOptions{}, threads);
  }

  if (post_attach) post_attach_info(task);
  log_.log("node " + std::to_string(node) + ": door started as task " + std::to_string(task));
  return task;
}

void HostCore::post_attach_info(uint16_t task) {
  uint16_t node = tasks_[task].node;
  std::vector<uint8_t> info(wire::attach_info::size, 0);
  util::put16(&info[wire::attach_info::code], wire::attach_info::code_attach);
  util::put16(&info[wire::attach_info::node], node);
  util::put16(&info[wire::attach_info::door_mailbox], door_mailbox(node));
  util::put16(&info[wire::attach_info::node_mailbox], node_mailbox(node));
  util::put32(&info[wire::attach_info::user_table], FarPtr{image::kUserSegment, 0}.dword());
  util::put32(&info[wire::attach_info::node_table], FarPtr{image::kNodeSegment, 0}.dword());
  util::put16(&info[wire::attach_info::node_count], uint16_t(nodes_.size()));
  util::put32(&info[wire::attach_info::host_config], FarPtr{image::kConfigSegment, 0}.dword());
  post(wire::kAttachMailbox, std::move(info));
}

bool HostCore::task_alive(uint16_t task) const {
  auto it = tasks_.find(task);
  return it != tasks_.end() && it->second.alive;
}

void HostCore::end_task(uint16_t task) {
  auto it = tasks_.find(task);
  if (it == tasks_.end() || !it->second.alive) return;
  it->second.alive = false;
  stop_programs_of(task);
  memory_.write16(task_entry(task).plus(wire::task_entry::state), 0xFFFF);
  if (lock_owner_ == task) lock_owner_ = 0;
  if (data_) data_->forget_task(task);
  uint16_t node = it->second.node;
  Node& n = nodes_[node];
  if (n.door_task == task) {
    take_user_record(node);
    pack_ahead_.erase(node);
    n.door_task.reset();
    n.transfer_over = false;
    n.posting = false;
    mailboxes_.erase(door_mailbox(node));
    // An attach information nobody took any more goes too.
    auto& attach = mailboxes_[wire::kAttachMailbox];
    std::erase_if(attach, [&](const std::vector<uint8_t>& m) { return m.size() >= 4 && util::get16(m.data() + 2) == node; });
    memory_.write_text(node_status(node).plus(ns::activity), ns::activity_width,
                       n.connected ? "Online" : "Waiting for call");
  }
  log_.log("node " + std::to_string(node) + ": task " + std::to_string(task) + " ended");
}

const std::deque<std::vector<uint8_t>>& HostCore::mailbox(uint16_t number) const {
  static const std::deque<std::vector<uint8_t>> empty;
  auto it = mailboxes_.find(number);
  return it == mailboxes_.end() ? empty : it->second;
}

void HostCore::post(uint16_t number, std::vector<uint8_t> message) {
  auto& box = mailboxes_[number];
  if (box.size() >= kMaxQueued) {
    log_.log("mailbox " + std::to_string(number) + " is full: a message was dropped");
    return;
  }
  box.push_back(std::move(message));
  ++posted_[number];
}

int HostCore::node_of_mailbox(uint16_t number) const {
  if (number >= 101 && (number - 101) % 2 == 0 && size_t((number - 101) / 2) < nodes_.size()) return (number - 101) / 2;
  return -1;
}

int64_t HostCore::pause_until(uint16_t task) const {
  auto it = tasks_.find(task);
  return it == tasks_.end() ? 0 : it->second.pause_until;
}

uint64_t HostCore::arrivals(uint16_t task) const {
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return 0;
  auto count = [&](uint16_t box) {
    auto p = posted_.find(box);
    return p == posted_.end() ? uint64_t(0) : p->second;
  };
  return count(door_mailbox(it->second.node)) + count(wire::kAttachMailbox) + it->second.program_events;
}

bool HostCore::has_wakeup(uint16_t task) const {
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return true;
  uint16_t node = it->second.node;
  if (!mailbox(door_mailbox(node)).empty()) return true;
  for (const auto& m : mailbox(wire::kAttachMailbox))
    if (m.size() >= 4 && util::get16(m.data() + 2) == node) return true;
  return false;
}

HostCore::Outcome HostCore::interrupt(uint16_t task, uint8_t number, Registers& r) {
  if (!task_alive(task)) {
    r.ax = 0;
    return Outcome::done;
  }
  check_inactivity(tasks_[task].node);
  // The lock keeps other tasks out of their own locked stretches; everything else goes on, so a
  // task that starts while another holds the lock can still take its attach information.
  if (lock_owner_ != 0 && lock_owner_ != task && number == wire::kHostInterrupt && r.ah() == 13)
    return Outcome::wait_lock;
  switch (number) {
    case wire::kDosInterrupt:
      if (r.ah() == wire::kPresenceService) {
        r.ax = wire::kPresenceAnswer;
        r.bx = 1;
      } else {
        r.ax = 0;
      }
      return Outcome::done;
    case wire::kFossilInterrupt:
      fossil_service(task, r);
      return Outcome::done;
    case wire::kHostInterrupt:
      return host_service(task, r);
    default:
      r.ax = 0;
      return Outcome::done;
  }
}

bool HostCore::own_block(uint16_t task, const char* what, FarPtr p, size_t n) {
  // A task hands the host addresses in its own data segment only; anything else (another task's
  // memory, the host's shared records) is refused, so a faulty task cannot write over them.
  if (p.segment == task_segment(task) && size_t(p.offset) + n <= 65536 && memory_.valid(p, n)) return true;
  log_.log("task " + std::to_string(task) + ": " + std::string(what) + " refused: " +
           std::to_string(n) + " bytes at " + std::to_string(p.segment) + ":" + std::to_string(p.offset) +
           " lie outside its memory");
  return false;
}

HostCore::Outcome HostCore::host_service(uint16_t task, Registers& r) {
  Task& t = tasks_[task];
  FarPtr ds_si{r.ds, r.si};
  FarPtr es_bx{r.es, r.bx};
  uint8_t service = r.ah();
  // Answers the call with `ax` now.
  auto answer = [&r](uint16_t ax) {
    r.ax = ax;
    return Outcome::done;
  };
  // Refuses the call (it answers 0), saying why in the log.
  auto refuse = [&](const std::string& why) {
    log_.log("task " + std::to_string(task) + ": " + why);
    return answer(0);
  };
  switch (service) {
    case 1:
      return Outcome::wait_yield;
    case 5:
      t.pause_until = clock_.now_ms() + int64_t(std::min<uint16_t>(r.bx, 60)) * 1000;
      return Outcome::wait_pause;
    case 10:
      return answer(uint16_t(mailbox(r.dx).size()));
    case 11: {
      if (r.cx > kMaxSend) return refuse("a message of " + std::to_string(r.cx) + " bytes was refused");
      if (!own_block(task, "service 11", ds_si, r.cx)) return answer(0);
      const uint8_t* p = memory_.at(ds_si, r.cx);
      send(task, r.dx, std::vector<uint8_t>(p, p + r.cx));
      return answer(0);
    }
    case 12: {
      if (r.dx != wire::kAttachMailbox && r.dx != door_mailbox(t.node))
        return refuse("receive from mailbox " + std::to_string(r.dx) + " refused");
      // The buffer is looked at before a message is taken: a refused receive loses nothing.
      if (!own_block(task, "service 12", ds_si, r.cx)) return answer(0);
      auto it = mailboxes_.find(r.dx);
      if (it == mailboxes_.end() || it->second.empty()) return Outcome::wait_receive;
      std::vector<uint8_t> msg = std::move(it->second.front());
      it->second.pop_front();
      size_t n = std::min<size_t>(msg.size(), r.cx);
      memory_.write(ds_si, msg.data(), n);
      return answer(uint16_t(n));
    }
    case 13:
      lock_owner_ = task;
      return Outcome::done;
    case 14:
      if (lock_owner_ == task) lock_owner_ = 0;
      return Outcome::done;
    case 17:
      r.ax = 0;
      if (!own_block(task, "service 17", es_bx, 4)) return Outcome::done;
      memory_.write32(es_bx, task);
      r.ax = task;
      return Outcome::done;
    case 18:
      r.ax = 0;
      if (!own_block(task, "service 18", es_bx, 4)) return Outcome::done;
      memory_.write32(es_bx, FarPtr{image::kTaskTableSegment, 0}.dword());
      return Outcome::done;
    case 15:
    case 22:
      // The command line: at least its first byte must be the task's (it is read up to its NUL
      // within the segment).
      if (!own_block(task, service == 15 ? "service 15" : "service 22", es_bx, 1)) return answer(0);
      if (service == 15) start_transfer(task, r);
      else start_archiver(task, r);
      return Outcome::done;
    case 19: {
      auto it = started_by_.find(task);
      r.ax = it == started_by_.end() ? 0 : it->second;
      return Outcome::done;
    }
    case 24: {
      auto it = programs_.find(r.bx);
      r.ax = it == programs_.end() || tasks_[r.bx].node != t.node
                 ? 0
                 : uint16_t(std::min<size_t>(it->second.output.size(), 0x7FFF));
      return Outcome::done;
    }
    case 21: {
      FarPtr buffer{r.ds, r.dx};
      r.ax = 0;
      if (!own_block(task, "service 21", buffer, r.cx)) return Outcome::done;
      auto it = programs_.find(r.bx);
      if (it == programs_.end() || tasks_[r.bx].node != t.node) return Outcome::done;
      std::string& out = it->second.output;
      size_t n = std::min<size_t>(out.size(), r.cx);
      memory_.write(buffer, out.data(), n);
      out.erase(0, n);
      r.ax = uint16_t(n);
      return Outcome::done;
    }
    default:
      return refuse("unknown service " + std::to_string(service));
  }
}

void HostCore::fossil_service(uint16_t task, Registers& r) {
  uint16_t node = tasks_[task].node;
  uint8_t function = r.ah();
  if (function != 0x44 && r.dx != node) {
    log_.log("task " + std::to_string(task) + ": serial port " + std::to_string(r.dx) + " is not its node's");
    r.ax = 0;
    return;
  }
  if (port_calls_.size() < kMaxRecords) port_calls_.push_back({function, r.dx, r.bx, r.cx, r.al(), clock_.now_ms()});
  switch (function) {
    case 0x03:
      r.ax = uint16_t(0x6008 | (carrier(node) ? 0x80 : 0));
      break;
    case 0x04:
      r.ax = 0x1954;
      r.bx = 0x100F;
      break;
    case 0x44:
      r.ax = 4096;
      break;
    case 0x48:
      r.ax = settings_.hardware_flow ? 0x0002 : 0;
      break;
    default:
      r.ax = 0;
      break;
  }
}

void HostCore::send(uint16_t task, uint16_t number, std::vector<uint8_t> message) {
  if (number == wire::kHostMailbox || node_of_mailbox(number) >= 0) {
    command(task, number, message);
    return;
  }
  post(number, std::move(message));
}

void HostCore::show(uint16_t node, std::string_view text) {
  Node& n = nodes_[node];
  if (!n.port || !n.connected) return;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    out += c;
    if (c == '\r') out += '\n';
  }
  n.port->write(out);
}

void HostCore::command(uint16_t task, uint16_t number, const std::vector<uint8_t>& m) {
  if (m.size() < 2) {
    log_.log("task " + std::to_string(task) + ": a command without a code was dropped");
    return;
  }
  uint16_t own = tasks_[task].node;
  uint16_t c = util::get16(m.data());
  int box_node = node_of_mailbox(number);
  uint16_t node = box_node >= 0 ? uint16_t(box_node) : (m.size() >= 4 ? util::get16(m.data() + 2) : own);
  if (c != wire::code::data_request && c != wire::code::long_text && node != own) {
    log_.log("task " + std::to_string(task) + ": command " + std::to_string(c) + " for node " + std::to_string(node) +
             " refused (the task belongs to node " + std::to_string(own) + ")");
    return;
  }
  if (commands_.size() < kMaxRecords) commands_.push_back({number, c, node, clock_.now_ms()});

  switch (c) {
    case wire::code::text: {
      size_t end = 4;
      while (end < m.size() && m[end] != 0) ++end;
      if (m.size() > 4) show(own, std::string_view(reinterpret_cast<const char*>(m.data()) + 4, end - 4));
      break;
    }
    case wire::code::ask_version: {
      if (!answer_version_) break;
      std::vector<uint8_t> reply = words({wire::code::version, own});
      std::string text = settings_.version_text.substr(0, 9);
      reply.insert(reply.end(), text.begin(), text.end());
      reply.push_back(0);
      post(door_mailbox(own), std::move(reply));
      break;
    }
    case wire::code::data_request: {
      if (m.size() < wire::data_request_message::size) break;
      FarPtr request = FarPtr::from_dword(util::get32(m.data() + wire::data_request_message::request));
      FarPtr completion = FarPtr::from_dword(util::get32(m.data() + wire::data_request_message::completion));
      if (!own_block(task, "command 28 (completion word)", completion, 2)) break;
      // A refused request still completes, so that the task does not wait for it for ever.
      if (!own_block(task, "command 28 (request block)", request, wire::request_block::size)) {
        memory_.write16(completion, 1);
        break;
      }
      if (data_) {
        data_->serve(task, task_segment(task), memory_, request);
        ++data_requests_served_;
      } else {
        log_.log("task " + std::to_string(task) + ": data request refused (no data service on this host)");
        memory_.write16(request.plus(wire::request_block::result), 0xFFFF);
      }
      memory_.write16(completion, 1);
      break;
    }
    case wire::code::long_text: {
      if (m.size() < wire::long_text_message::size) break;
      FarPtr text = FarPtr::from_dword(util::get32(m.data() + wire::long_text_message::text));
      FarPtr completion = FarPtr::from_dword(util::get32(m.data() + wire::long_text_message::completion));
      if (!own_block(task, "command 33 (completion word)", completion, 2)) break;
      if (!own_block(task, "command 33 (text)", text, 1)) {
        memory_.write16(completion, 1);
        break;
      }
      std::string body = memory_.read_text(text, std::min<size_t>(kMaxLongText, 65536 - text.offset));
      for (size_t i = 0; i < wire::long_text_message::max_nodes; ++i) {
        uint16_t target = util::get16(m.data() + wire::long_text_message::nodes + 2 * i);
        if (target == wire::long_text_message::end_of_nodes) break;
        if (target == own) show(own, body);
        else log_.log("task " + std::to_string(task) + ": long text for node " + std::to_string(target) + " refused");
      }
      memory_.write16(completion, 1);
      break;
    }
    case wire::code::user_changed:
      take_user_record(own);
      break;
    case wire::code::transfer_end:
      // The door has seen its transfer program end: what the caller sends from now on is typed.
      nodes_[own].transfer_over = false;
      break;
    case wire::code::posting:
      nodes_[own].posting = m.size() >= 6 && util::get16(m.data() + 4) != 0;
      break;
    case wire::code::transfer_done:
    case wire::code::reset_3:
    case wire::code::reset_2:
    case wire::code::reset_1:
    case wire::code::transfer_start:
      break;
    default:
      log_.log("task " + std::to_string(task) + ": unknown command " + std::to_string(c) + " dropped");
      break;
  }
}

void HostCore::idle() {
  if (data_) data_->idle();
}

}  // namespace board
