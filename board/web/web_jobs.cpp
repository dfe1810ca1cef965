// The door runs of the web nodes: a download's packet handed to the response that waits for it,
// an upload's body handed to the door, and what the door showed as the answer.
#include <strings.h>
#include <unistd.h>

#include "board/core/core.h"
#include "board/base/log.h"
#include "board/core/task_server.h"
#include "board/front/node_state.h"
#include "board/web/web_front.h"
#include "board/web/web_pages.h"
#include "util/door_command_line.h"

namespace board::web {
namespace {

// Counted from packet_waits_since; send_packet puts that back to -1, so each new sending starts
// the two minutes over.
constexpr int64_t kPacketWaitMs = 120000;      // a broken or unconfirmed packet waits this long
constexpr int64_t kDoorRunMs = 15 * 60 * 1000;  // a web node's door run at most
// Counts only the requests in Job::after, not the one in Job::waiter: four may queue, and a fifth
// is turned away.
constexpr size_t kMostWaiting = 4;              // requests of one caller waiting for his door run
constexpr int kRefusedPacket = 5;               // the door's exit status for another board's packet

const char* errand_name(Errand e) {
  switch (e) {
    case Errand::download: return "download";
    case Errand::upload: return "upload";
    case Errand::count: return "count";
  }
  return "?";
}

// Only the first character of the value decides: "0", "no" and "False" read as no, while "1",
// "yes" or an empty value read as yes.
bool flag(MHD_Connection* c, const char* name, bool fallback, bool form) {
  const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
  if (!v) return form ? false : fallback;  // a form leaves unticked boxes out
  return !(v[0] == '0' || v[0] == 'n' || v[0] == 'N' || v[0] == 'f' || v[0] == 'F');
}

}  // namespace

// Compares names without letter case, as UserStore::find does. A run is found from open_job on,
// even before its door starts, until job_ended takes it out of jobs_. Callers that look here
// before open_job thereby keep each caller to one web run.
std::shared_ptr<Job> Front::job_of(const std::string& caller) const {
  for (const auto& [node, j] : jobs_)
    if (strcasecmp(j->port->caller().c_str(), caller.c_str()) == 0) return j;
  return nullptr;
}

// job_of is asked first because a run still in starting_ has no carrier yet. Telnet nodes come
// first in the numbering and web nodes follow: with 4 and 2 of them, the loop looks at nodes 0 to
// 5.
std::optional<uint16_t> Front::in_door(const std::string& caller) const {
  if (auto j = job_of(caller)) return j->node;
  for (uint16_t n = 0; n < uint16_t(settings_.nodes + settings_.web.nodes); ++n)
    if (c_.core.carrier(n) && strcasecmp(c_.core.user(n).name.c_str(), caller.c_str()) == 0) return n;
  return std::nullopt;
}

// An entry in jobs_ is what makes a node taken. With 4 telnet and 2 web nodes, only 4 and 5 are
// tried, the lowest free one first.
std::optional<uint16_t> Front::free_node() const {
  for (int n = settings_.nodes; n < settings_.nodes + settings_.web.nodes; ++n)
    if (!jobs_.count(uint16_t(n))) return uint16_t(n);
  return std::nullopt;
}

// Either sets r.answer to a refusal, or leaves it unset and parks the request in j.after until
// job_ended lets it go. The job must still be in jobs_, since at() throws otherwise.
void Front::wait_after(Job& j, Request& r) {
  if (j.after.size() >= kMostWaiting) {
    r.answer = text(429, "Your door run on node " + std::to_string(j.node) + " is busy; try again in a moment.\n");
    return;
  }
  // Such a run cannot move on until the caller acts or the wait runs out, so parking his request
  // behind it would leave both waiting for each other.
  if (j.port->packet_waiting() && !j.told && !j.sending) {
    // The next step of that packet is the caller's: fetching it again, or confirming it.
    r.answer = text(409, "Your packet waits: fetch it again with GET /packet, or confirm it with POST /packet/received.\n");
    return;
  }
  r.job = jobs_.at(j.node);
  j.after.push_back(&r);
}

// Reserves a web node and queues the run; the door itself is started later by run_jobs. On success
// the request becomes the run's waiter; with no node free, r.answer is a 503 and nullptr comes
// back.
std::shared_ptr<Job> Front::open_job(Request& r, DoorScript script, std::filesystem::path upload, int64_t now) {
  auto node = free_node();
  if (!node) {
    r.answer = text(503, "Every web node of this board is busy. Please try again in a moment.\n");
    r.answer->headers.push_back({"Retry-After", "10"});
    return nullptr;
  }
  auto j = std::make_shared<Job>();
  j->node = *node;
  // The node gets a copy of the path, because the next line moves the original into the job, which
  // removes the file at the end.
  j->port = std::make_shared<WebNode>(*node, r.caller, std::move(script), upload);
  j->upload = std::move(upload);
  j->started_ms = now;
  j->waiter = &r;
  r.job = j;
  jobs_[*node] = j;
  starting_.push_back(j);
  c_.states.set(*node, r.caller + " (web)", "waiting for the door");
  return j;
}

// His page with what his next packet would hold: counted by the door on a web node (a count run,
// which walks what a download walks and moves nothing), or a line saying why it is not counted.
void Front::count(Request& r, int64_t now) {
  // A count that cannot be made is no error to the caller: he gets his usual page with status 200
  // and the reason where the counts would stand.
  auto busy = [&](const std::string& why) { r.answer = page(200, caller_page(caller_page_of(r, why + "\n"))); };
  if (auto j = job_of(r.caller)) {
    // His web door run is ending (a download that has just arrived): counted after it.
    if (!(j->port->packet_waiting() && !j->told && !j->sending) && j->after.size() < kMostWaiting) return wait_after(*j, r);
    return busy("Your door run on node " + std::to_string(j->node) + " is busy; your next packet is counted once it is over.");
  }
  if (auto node = in_door(r.caller))
    return busy("You are in the door on node " + std::to_string(*node) + "; your next packet is counted once you are out.");
  // Asked before open_job, whose own refusal would be a bare 503 instead of his page.
  if (!free_node()) return busy("Every web node is busy; your next packet is not counted just now.");
  DoorScript script;
  script.errand = Errand::count;
  script.collect = Collect::from_text(c_.users.collect_choices(r.caller));
  open_job(r, script, {}, now);
}

void Front::download(Request& r, int64_t now) {
  if (auto j = job_of(r.caller)) {
    // The same packet goes out again without a new door run, provided no response is sending it
    // now and the door has not yet been told the outcome.
    if (j->port->errand() == Errand::download && j->port->packet_waiting() && !j->told && !j->sending) {
      // The packet of a download that broke off (or waits for its confirmation), once more.
      j->waiter = &r;
      r.job = j;
      send_packet(*j);
      return;
    }
    return wait_after(*j, r);
  }
  DoorScript script;
  script.errand = Errand::download;
  // His stored choices, each changed for this packet by the query string (a form sends the boxes
  // ticked only).
  const Collect stored = Collect::from_text(c_.users.collect_choices(r.caller));
  // Tells a box left unticked from a parameter not given. With stored choices YYYYY, "email=0"
  // alone gives NYYYY, while "form=1&email=1" gives YNNNN.
  const bool form = MHD_lookup_connection_value(r.connection, MHD_GET_ARGUMENT_KIND, "form") != nullptr;
  script.collect.email = flag(r.connection, "email", stored.email, form);
  script.collect.public_messages = flag(r.connection, "public", stored.public_messages, form);
  script.collect.bulletins = flag(r.connection, "bulletins", stored.bulletins, form);
  script.collect.files = flag(r.connection, "files", stored.files, form);
  script.collect.networks = flag(r.connection, "networks", stored.networks, form);
  // Setting confirm after open_job is early enough, as the door only starts in a later run_jobs.
  if (auto j = open_job(r, script, {}, now)) j->confirm = flag(r.connection, "confirm", false, false);
}

void Front::confirm(Request& r) {
  auto j = job_of(r.caller);
  if (j && j->port->packet_waiting() && !j->told && !j->sending) {
    c_.log.log("web: node " + std::to_string(j->node) + ": " + r.caller + " confirms the packet arrived");
    j->waiter = &r;
    r.job = j;
    // The request is made the waiter first, so that job_ended finds it and answers it through
    // door_answer.
    tell(*j, true);  // the answer comes when the door has set the pointers and ended
    return;
  }
  r.answer = text(409, "No packet waits for your confirmation.\n");
}

void Front::upload(Request& r, int64_t now) {
  if (r.upload_path.empty() || r.upload_bytes == 0) {
    r.answer = text(400, "Send the reply packet (ID.REP) as the body of PUT /reply, or as the form field rep of POST /reply.\n");
    return;
  }
  if (auto j = job_of(r.caller)) return wait_after(*j, r);
  if (r.upload_fd >= 0) close(r.upload_fd);
  r.upload_fd = -1;
  DoorScript script;
  script.errand = Errand::upload;
  // The path is cleared only when a run was opened, since the job then removes the file; after a
  // refusal it stays with the request.
  if (open_job(r, script, r.upload_path, now)) r.upload_path.clear();  // the run's now
}

// Connects the caller to the node before spawning the door. A missing user record and a failed
// spawn end the same way, with a 503 for the waiter and the node given back, but caller_gone is
// called only if he had been connected.
void Front::start_door(Job& j, int64_t now) {
  auto user = c_.users.find(j.port->caller());
  std::optional<uint16_t> task;
  if (user) {
    c_.core.connect_caller(j.node, j.port.get(), *user);
    last_port_[j.node] = j.port;  // the host keeps it until the node's next call
    std::vector<std::string> extra;
    if (j.port->errand() == Errand::count) extra.push_back(util::kCountSwitch);
    task = c_.server.spawn_node_door(j.node, extra);
  }
  if (!task) {
    c_.log.log("node " + std::to_string(j.node) + ": the door could not be started for " + j.port->caller() + " (web)");
    if (user) c_.core.caller_gone(j.node);
    j.port->hang_up();
    if (j.waiter) {
      j.waiter->answer = text(503, "The door cannot be started just now. Please try again later.\n");
      resume(*j.waiter);
    }
    job_ended(j);
    return;
  }
  j.task = task;
  // Started anew here, so time spent in starting_ does not count against kDoorRunMs.
  j.started_ms = now;
  c_.states.set(j.node, j.port->caller() + " (web)", "in the door");
  c_.log.log("node " + std::to_string(j.node) + ": " + j.port->caller() + " is in the door over the web (" +
             errand_name(j.port->errand()) + ", task " + std::to_string(*task) + ")");
}

// One pass over the runs: first starts queued doors, holding back while the core has an attach
// waiting, then moves each running one a step on. During a shut-down the queue is emptied with 503
// answers instead.
void Front::run_jobs(int64_t now) {
  while (!starting_.empty() && (shutting_down_ || !c_.core.attach_waiting())) {
    auto j = starting_.front();
    starting_.pop_front();
    if (j->ended) continue;
    if (!shutting_down_) {
      start_door(*j, now);
      continue;
    }
    if (j->waiter) {
      j->waiter->answer = text(503, "The board is going down.\n");
      resume(*j->waiter);
    }
    job_ended(*j);
  }
  // Walks a copy, because job_ended erases from jobs_; the copied pointers also keep each job
  // alive through its turn.
  for (auto& [node, j] : std::map<uint16_t, std::shared_ptr<Job>>(jobs_)) {
    if (!j->task || j->ended) continue;
    if (!c_.server.alive(*j->task)) {
      job_ended(*j);
      continue;
    }
    // A waiter not yet served gets the packet. Otherwise the clock starts, and once it has run out
    // the hand-over counts as failed: a wait begun at 10000 ends on the first pass after 130000.
    if (j->port->packet_waiting() && !j->told && !j->sending) {
      if (j->waiter && !j->waiter->sends_packet) send_packet(*j);
      else if (j->packet_waits_since < 0) j->packet_waits_since = now;
      else if (now - j->packet_waits_since > kPacketWaitMs) {
        c_.log.log("web: node " + std::to_string(node) + ": the packet of " + j->port->caller() +
                   " was neither fetched whole nor confirmed; his pointers stay");
        tell(*j, false);
      }
    }
    if (j->port->connected() && now - j->started_ms > kDoorRunMs) {
      c_.log.log("node " + std::to_string(node) + ": the web door run of " + j->port->caller() + " took too long");
      j->port->hang_up();
    }
    // The door is answered only while its task is idle, with at most one answer in a pass.
    if (j->port->connected() && c_.server.idle(*j->task)) {
      if (auto answer = j->port->next_answer()) {
        c_.core.caller_input(node, *answer);
        c_.server.service_waiting();
      }
    }
    // The script gave up (or the run took too long): the door hears the caller has gone.
    if (!j->port->connected() && c_.core.carrier(node)) c_.core.caller_gone(node);
  }
}

// Needs j.waiter set. It stays set while the packet goes out; sends_packet then keeps run_jobs
// from sending twice and job_ended from replacing the answer.
void Front::send_packet(Job& j) {
  Request& r = *j.waiter;
  int fd = j.port->packet_copy();
  if (fd < 0) {
    tell(j, false);
    r.answer = text(500, "The packet cannot be read.\n");
    resume(r);
    return;
  }
  Answer a;
  a.type = "application/octet-stream";
  a.fd = fd;
  a.size = j.port->packet_size();
  a.headers.push_back({"Content-Disposition", "attachment; filename=\"" + j.port->packet_name() + "\""});
  r.answer = std::move(a);
  r.sends_packet = true;
  j.sending = &r;
  j.packet_waits_since = -1;
  c_.log.log("web: node " + std::to_string(j.node) + ": " + j.port->packet_name() + " (" +
             std::to_string(j.port->packet_size()) + " bytes) goes to " + j.port->caller() + " at " + r.address);
  resume(r);
}

// Reports the outcome to the core once; later calls do nothing, so the first outcome stands.
void Front::tell(Job& j, bool succeeded) {
  if (j.told) return;
  j.told = true;
  j.port->packet_done();
  c_.core.transfer_handed(j.node, succeeded);
}

// Here a sending's outcome is settled: a whole one without confirm is reported at once, while a
// broken or unconfirmed one leaves the packet waiting and starts its clock. Every pointer to the
// request must be dropped before the delete.
void Front::on_completed(Request* r, MHD_RequestTerminationCode why) {
  if (r->job) {
    Job& j = *r->job;
    if (j.sending == r) {
      j.sending = nullptr;
      if (why == MHD_REQUEST_TERMINATED_COMPLETED_OK && !j.confirm) {
        c_.log.log("web: node " + std::to_string(j.node) + ": " + j.port->packet_name() + " reached " + j.port->caller());
        tell(j, true);
      } else if (why == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        j.packet_waits_since = now_;
        c_.log.log("web: node " + std::to_string(j.node) + ": " + j.port->packet_name() + " sent to " +
                   j.port->caller() + "; it waits for his confirmation");
      } else {
        j.packet_waits_since = now_;
        c_.log.log("web: node " + std::to_string(j.node) + ": the download of " + j.port->caller() +
                   " broke off; his pointers stay, and his next request gets the packet again");
      }
    }
    if (j.waiter == r) j.waiter = nullptr;
    std::erase(j.after, r);
  }
  std::erase_if(checking_, [&](const auto& c) { return c.second == r; });
  suspended_.erase(r);
  delete r;
}

// A /packet request gets here only when the run ended without its packet being sent, hence the
// 409. An upload whose door exits with 5 gets 422. Browser sessions see a page, other callers
// plain text.
Answer Front::door_answer(Job& j, Request& r) const {
  if (j.port->errand() == Errand::count) {
    std::string counts = j.port->counts();
    if (counts.empty()) counts = "Your next packet could not be counted just now.\n";
    return page(200, caller_page(caller_page_of(r, counts)));
  }
  std::string lines = j.port->shown();
  std::optional<int> status = j.task ? c_.server.exit_status(*j.task) : std::nullopt;
  unsigned code = 200;
  std::string title = "Your replies";
  if (r.url == "/packet") {
    code = 409;
    title = "No packet";
    lines = "No packet was sent.\n" + lines;
  } else if (r.url == "/packet/received") {
    title = "Packet confirmed";
  } else if (status && *status == kRefusedPacket) {
    code = 422;
  }
  if (r.by_session) return page(code, lines_page(board_name(), title, lines));
  return text(code, lines);
}

// Frees the node, then answers the waiter unless it already has an answer or is sending the
// packet.
void Front::job_ended(Job& j) {
  j.ended = true;
  if (j.port->connected() && j.task) {
    j.port->hang_up();
    c_.core.caller_gone(j.node);
  }
  if (j.task) c_.log.log("node " + std::to_string(j.node) + ": the door has ended for " + j.port->caller() + " (web)");
  j.port->packet_done();
  c_.states.clear(j.node);
  auto keep = jobs_[j.node];  // this job, alive while its requests are let go
  jobs_.erase(j.node);
  if (j.waiter && !j.waiter->sends_packet) {
    if (!j.waiter->answer) j.waiter->answer = door_answer(j, *j.waiter);
    resume(*j.waiter);
  }
  // Each parked request loses its job before it is resumed, so it no longer counts as waiting for
  // this run.
  for (Request* r : std::vector<Request*>(j.after)) {
    r->job.reset();
    resume(*r);  // asked again now that the run is over
  }
  j.after.clear();
  std::error_code ec;
  if (!j.upload.empty()) std::filesystem::remove(j.upload, ec);
}

}  // namespace board::web
