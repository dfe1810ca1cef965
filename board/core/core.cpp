/*
 * Keeps the state of a running board: its nodes, its numbered tasks and the memory image in which
 * doors find user records, node status, folder names and the task table. A caller's bytes pass
 * through caller_input to a running transfer program or into the line editor, and a finished line
 * is posted to the door's mailbox; text for the caller goes out through show. connect_caller fills
 * the user record and end_task reads the door's changes back from it. A call and a door end
 * separately: caller_gone only passes on the news, and the door's task lives until end_task.
 */
#include "board/core/core.h"

#include <algorithm>

#include "board/base/cp437.h"
#include "board/data/data_service.h"
#include "wire/layout.h"
#include "wire/services.h"
#include "util/datestamp.h"
#include "util/le.h"

namespace board {

using wire::FarPtr;
using wire::Registers;
using wire::Fossil;
using wire::Service;
namespace ur = wire::user_record;
namespace ns = wire::node_status;

// services_ and programs_ are given the member settings_, as the parameter has been moved from by
// then. They also get this core before its nodes are set up, so their constructors must not use a
// node.
HostCore::HostCore(BoardSettings settings, std::span<uint8_t> image_bytes, const util::Clock& clock, HostLog& log)
    : settings_(std::move(settings)), memory_(image_bytes), clock_(clock), log_(log), mailboxes_(log),
      services_(settings_, memory_, clock_, log_, *this), programs_(settings_, clock_, log_, *this) {
  nodes_.resize(size_t(settings_.nodes));
  // 0xFFFF marks an entry with no live task; a started task's entry holds 1.
  for (uint16_t t = 0; t < image::kMaxTasks; ++t) memory_.write16(task_entry(t).plus(wire::task_entry::state), 0xFFFF);
  for (uint16_t n = 0; n < nodes_.size(); ++n)
    memory_.write_text(node_status(n).plus(ns::activity), ns::activity_width, "Waiting for call");
}

// The records lie one after another in a single segment. The offset has 16 bits, so the whole
// table must fit into 64 KiB.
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
  // Every name is blanked first, so a folder missing from the new list does not keep its old one.
  // If a number is listed twice, the later name stays.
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
  // Called at the end of each door, whether or not the pointers have changed.
  if (user_changed_) user_changed_(node, n.user);
}

void HostCore::fill_user_record(uint16_t node, const UserInfo& u) {
  FarPtr r = user_record(node);
  // Cleared first, so that nothing of the previous caller remains in bytes that are not written
  // below.
  memory_.fill(r, 0, ur::size);
  memory_.write_text(r.plus(ur::name), ur::name_width, u.name);
  memory_.write_text(r.plus(ur::alias), ur::alias_width, u.alias);
  std::tm now = clock_.local_time();
  memory_.write16(r.plus(ur::call_date), util::day_number_of(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
  memory_.write16(r.plus(ur::call_time), util::packed_time_of(now.tm_hour, now.tm_min));
  memory_.write16(r.plus(ur::msgbase_date), u.msgbase_date);
  memory_.write16(r.plus(ur::msgbase_time), u.msgbase_time);
  memory_.write32(r.plus(ur::folder_skip), uint32_t(u.folder_skip));
  // A 64-bit mask is stored as two dwords, the lower first: bit 32 of the mask is bit 0 of this
  // one.
  memory_.write32(r.plus(ur::folder_skip + 4), uint32_t(u.folder_skip >> 32));
  memory_.write32(r.plus(ur::folder_access), uint32_t(u.folder_access));
  memory_.write32(r.plus(ur::folder_access + 4), uint32_t(u.folder_access >> 32));
  memory_.write32(r.plus(ur::library_access), uint32_t(u.library_access));
  // With any other width only the lower 32 library bits are stored.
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
  // A plain pointer that the node does not own; the port must outlive its use here.
  n.port = port;
  n.connected = true;
  n.line.reset();
  n.line.set_utf8(user.utf8);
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
  // A transfer's bytes count as activity too, not just typing.
  if (!bytes.empty()) n.last_activity_ms = clock_.now_ms();
  if (n.transfer_task) {
    programs_.to_program(*n.transfer_task, bytes);
    return;
  }
  // Bytes that come while this flag is set are dropped, so they cannot reach the door as typed
  // lines. A new call or the door's end clears it.
  if (n.transfer_over) return;
  n.line.type(
      bytes,
      [&](std::string_view echo) {
        if (n.port) n.port->write(n.user.utf8 ? cp437_to_utf8(echo) : std::string(echo));
      },
      [&](std::string line) {
        // show turns the CR into CR LF on the caller's screen. A lone CR holds no text, so the
        // node's last door line stays as it was.
        show(node, "\r");
        deliver_line(node, line);
      });
}

void HostCore::deliver_line(uint16_t node, const std::string& line) {
  // The message is two 16-bit words, the characters and a closing zero: "Hi" makes 4 + 2 + 1 = 7
  // bytes.
  std::vector<uint8_t> msg = util::le_words({wire::code::text, 1});
  msg.insert(msg.end(), line.begin(), line.end());
  msg.push_back(0);
  post(door_mailbox(node), std::move(msg));
}

size_t HostCore::drop_typed_lines(uint16_t node) {
  // Picks messages by their first word, so other news for the door, such as a caller who has gone,
  // stays in the mailbox.
  return mailboxes_.drop_if(door_mailbox(node), [](const std::vector<uint8_t>& m) {
    return m.size() >= 2 && util::get16(m.data()) == wire::code::text;
  });
}

void HostCore::caller_gone(uint16_t node) {
  if (node >= nodes_.size()) return;
  Node& n = nodes_[node];
  // A second report of the same loss ends here, so the door hears of it once.
  if (!n.connected) return;
  n.connected = false;
  log_.log("node " + std::to_string(node) + ": the caller has gone");
  // A transfer program loses its line with the caller.
  if (n.transfer_task) programs_.line_lost(*n.transfer_task);
  // A door that has not taken its attach information yet finds the news there instead.
  for (auto& msg : mailboxes_.edit(wire::kAttachMailbox)) {
    // The mailbox is shared by all nodes, so the node number has to match as well as the code.
    if (msg.size() >= 4 && util::get16(msg.data()) == wire::attach_info::code_attach &&
        util::get16(msg.data() + 2) == node) {
      util::put16(msg.data(), wire::attach_info::code_gone);
      return;
    }
  }
  post(door_mailbox(node), util::le_words({wire::code::gone, node}));
}

void HostCore::check_inactivity(uint16_t node) {
  if (node >= nodes_.size() || settings_.idle_limit_ms <= 0) return;
  Node& n = nodes_[node];
  if (!n.connected || !n.door_task) return;
  int64_t now = clock_.now_ms();
  // A download that runs for an hour is not idleness; the limit starts afresh when it ends.
  if (programs_.runs_for(node)) n.last_activity_ms = now;
  if (now - n.last_activity_ms < settings_.idle_limit_ms) return;
  int64_t limit_s = settings_.idle_limit_ms / 1000;
  // A limit of 600000 ms reads "10 minutes"; one of 90000 ms is no whole number of minutes and
  // reads "90 seconds".
  std::string span = limit_s % 60 == 0 ? std::to_string(limit_s / 60) + " minutes" : std::to_string(limit_s) + " seconds";
  log_.log("node " + std::to_string(node) + ": " + n.user.name + " is disconnected: nothing typed for " + span +
           " (inactivity limit)");
  // Has to come before caller_gone, after which show writes nothing to the port.
  show(node, "\r\rNothing typed for " + span + ": the call is ended. Goodbye!\r");
  caller_gone(node);
}

std::optional<uint16_t> HostCore::start_door_task(uint16_t node, bool post_attach) {
  if (node >= nodes_.size()) return std::nullopt;
  uint16_t task = 0;
  for (uint16_t i = 0; i + 1 < image::kMaxTasks; ++i) {
    // Goes round the numbers 1 to kMaxTasks - 1, starting at next_task_; 0 is never given out and
    // means none was found. If kMaxTasks were 10 and next_task_ 9, the candidates would be 9, 1, 2
    // and so on. Going on from the last number given puts off the reuse of one that has just
    // ended.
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
  // Replaces the whole entry of an ended task with the same number.
  tasks_[task] = Task{node, true, 0};
  // The task's full 64 KiB segment is zeroed, so a door finds no data of an earlier task there.
  memory_.fill(FarPtr{task_segment(task), 0}, 0, 65536);
  memory_.write16(task_entry(task).plus(wire::task_entry::state), 1);
  nodes_[node].door_task = task;
  nodes_[node].posting = false;
  nodes_[node].last_door_line.clear();
  // Messages left for the node's previous door must not be read by this one.
  mailboxes_.clear(door_mailbox(node));
  programs_.door_started(node);

  if (post_attach) post_attach_info(task);
  log_.log("node " + std::to_string(node) + ": door started as task " + std::to_string(task));
  return task;
}

void HostCore::post_attach_info(uint16_t task) {
  uint16_t node = tasks_[task].node;
  // Starts as zeros, so a field not set below reads 0. The tables are given by their start, and
  // the door finds its own record through the node number.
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
  // Looks up without adding an entry. Ended tasks stay in the map with alive false, so being found
  // is not enough.
  auto it = tasks_.find(task);
  return it != tasks_.end() && it->second.alive;
}

void HostCore::end_task(uint16_t task) {
  auto it = tasks_.find(task);
  if (it == tasks_.end() || !it->second.alive) return;
  // Cleared before anything else is stopped, so a further call for this task during the clean-up
  // returns at once.
  it->second.alive = false;
  programs_.stop_programs_of(task);
  memory_.write16(task_entry(task).plus(wire::task_entry::state), 0xFFFF);
  services_.task_ended(task);
  uint16_t node = it->second.node;
  Node& n = nodes_[node];
  // The end of a program's task leaves the node alone; only its door's end resets it.
  if (n.door_task == task) {
    take_user_record(node);
    programs_.door_ended(node);
    n.door_task.reset();
    n.transfer_over = false;
    n.posting = false;
    mailboxes_.clear(door_mailbox(node));
    // An attach information nobody took any more goes too.
    mailboxes_.drop_if(wire::kAttachMailbox,
                       [&](const std::vector<uint8_t>& m) { return m.size() >= 4 && util::get16(m.data() + 2) == node; });
    memory_.write_text(node_status(node).plus(ns::activity), ns::activity_width,
                       n.connected ? "Online" : "Waiting for call");
  }
  log_.log("node " + std::to_string(node) + ": task " + std::to_string(task) + " ended");
}

int HostCore::node_of_mailbox(uint16_t number) const {
  // Only every second number from 101 belongs here: 101 is node 0, 103 is node 1, and 102 gives
  // -1, as does a number past the last node.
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
  // The attach mailbox is shared, so another node's attach information raises this sum too. A
  // change is a reason to look again, not proof of a message for this task.
  return mailboxes_.posted(door_mailbox(it->second.node)) + mailboxes_.posted(wire::kAttachMailbox) +
         it->second.program_events;
}

bool HostCore::has_wakeup(uint16_t task) const {
  auto it = tasks_.find(task);
  // An unknown task counts as woken, so that nobody goes on waiting for it.
  if (it == tasks_.end()) return true;
  uint16_t node = it->second.node;
  if (!mailboxes_.at(door_mailbox(node)).empty()) return true;
  for (const auto& m : mailboxes_.at(wire::kAttachMailbox))
    if (m.size() >= 4 && util::get16(m.data() + 2) == node) return true;
  return false;
}

namespace {

// The last line of `text` that holds more than blanks, without escape sequences and control
// bytes; `line` when there is none.
void keep_last_line(std::string_view text, std::string& line) {
  std::string current;
  auto end_line = [&] {
    // Blank lines do not replace the line kept: "Name:\r  \r" leaves "Name:".
    if (current.find_first_not_of(' ') != std::string::npos) line = cp437_to_utf8(current);
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {  // ESC [ parameters, a final letter
      // Stops on the final letter, which the outer loop then steps over, so ESC [1;31m vanishes
      // whole. A sequence cut off by the end of the text takes the rest with it.
      for (i += 2; i < text.size() && !(text[i] >= '@' && text[i] <= '~'); ++i) {
      }
    } else if (c == '\r' || c == '\n') {
      end_line();
    } else if (c >= 0x20 && c != 0x7f && current.size() < 200) {
      current += char(c);
    }
  }
  // Text without a closing CR, such as a prompt, counts as a line too.
  end_line();
}

}  // namespace

void HostCore::show(uint16_t node, std::string_view text) {
  Node& n = nodes_[node];
  // Comes before the port is checked, so the line is kept even when no caller can see it.
  keep_last_line(text, n.last_door_line);
  if (!n.port || !n.connected) return;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    out += c;
    // The door's text ends a line with CR alone: "one\rtwo" goes out as "one\r\ntwo".
    if (c == '\r') out += '\n';
  }
  // The door's text only: a transfer's bytes go to the port another way, as they are.
  n.port->write(n.user.utf8 ? cp437_to_utf8(out) : out);
}

void HostCore::idle() {
  if (DataService* data = services_.data_service()) data->idle();
}

void HostCore::answered(uint16_t task) {
  if (DataService* data = services_.data_service()) data->read_ahead(task);
}

HostCore::~HostCore() = default;

util::DosFs HostCore::door_fs(uint16_t node) const {
  return util::DosFs(settings_.node_dir(node), settings_.drives, settings_.keep_case);
}

std::optional<uint16_t> HostCore::new_program_task(uint16_t node) {
  // The same round as for a door, with the same next_task_, so doors and programs share the
  // numbers. The node's door_task is left as it is, because the door is still the node's main
  // task.
  for (uint16_t i = 0; i + 1 < image::kMaxTasks; ++i) {
    uint16_t candidate = uint16_t(1 + (next_task_ - 1 + i) % (image::kMaxTasks - 1));
    if (task_alive(candidate)) continue;
    next_task_ = uint16_t(candidate + 1);
    tasks_[candidate] = Task{node, true, 0, true};
    memory_.write16(task_entry(candidate).plus(wire::task_entry::state), 1);
    // Neither of the results end_program_task writes, so a reader can tell a program that is still
    // running.
    memory_.write16(task_entry(candidate).plus(wire::task_entry::program_result), 0xFFFF);
    return candidate;
  }
  return std::nullopt;
}

void HostCore::end_program_task(uint16_t task, bool succeeded) {
  // Written before end_task marks the entry free. end_task does not touch the result, so it can
  // still be read after the program has ended.
  memory_.write16(task_entry(task).plus(wire::task_entry::program_result), succeeded ? 0 : 1);
  end_task(task);
}

}  // namespace board
