// The web server's own parts, shared by its files: a request as it is read and answered, a door
// run on a web node, and the front end that holds them (web_server.cpp: the daemon, bodies and
// log-ins; web_routes.cpp: what each URL does; web_jobs.cpp: the door runs).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <microhttpd.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/data/user_store.h"
#include "board/front/password_checker.h"
#include "board/web/web_node.h"
#include "board/web/web_pages.h"
#include "board/web/web_server.h"
#include "board/web/web_sessions.h"

namespace board::web {

struct Answer {
  unsigned status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int fd = -1;  // a file sent instead of the body (the response closes it)
  uint64_t size = 0;
};

struct Job;
class Front;

struct Request {
  Front* front = nullptr;
  MHD_Connection* connection = nullptr;
  std::string method, url, address;
  bool first_call = true;
  // The body: a form's fields, and a reply packet (PUT's body, or the form's `rep`) in a file.
  MHD_PostProcessor* form = nullptr;
  bool raw_body = false;
  uint64_t body_bytes = 0;
  std::map<std::string, std::string> fields;
  bool form_too_big = false;
  int upload_fd = -1;
  std::filesystem::path upload_path;
  uint64_t upload_bytes = 0;
  bool upload_too_big = false;
  // Who asks.
  enum class Auth { unknown, anonymous, checking, ok, refused, held } auth = Auth::unknown;
  std::string caller;
  bool by_session = false;  // a browser's session (else HTTP Basic)
  std::string session_token;
  std::string csrf;
  bool login_form = false;
  std::optional<UserStore::Login> login;
  std::string password_hash;  // of the password that was right (a new session keeps it)
  std::string tried_name;
  int64_t retry_after_ms = 0;
  // Waits.
  bool suspended = false;
  std::shared_ptr<Job> job;        // the door run whose answer (or end) it waits for
  bool sends_packet = false;
  std::optional<Answer> answer;    // ready to be queued

  ~Request();
};

struct Job {
  std::shared_ptr<WebNode> port;
  uint16_t node = 0;
  std::optional<uint16_t> task;
  bool ended = false;
  bool confirm = false;        // the caller confirms the packet himself (POST /packet/received)
  bool told = false;           // the host knows how the hand-over went
  Request* waiter = nullptr;   // the request that gets the door run's answer
  Request* sending = nullptr;  // the response that sends the packet now
  std::vector<Request*> after; // requests of the caller that wait for the run to end
  int64_t started_ms = 0;
  int64_t packet_waits_since = -1;  // a sent or broken packet waits since then for its next step
  std::filesystem::path upload;     // the reply packet the door receives (removed at the end)
};

class Front final : public FrontEnd {
 public:
  Front(WebContext context);
  ~Front() override;
  bool start(std::string& error);

  void watch(std::vector<pollfd>& fds, int& timeout_ms) override;
  void serve(std::span<const pollfd> fds, int64_t now) override;
  void begin_shutdown() override;
  bool done() const override;

  // libmicrohttpd's calls.
  MHD_Result on_request(MHD_Connection* c, const char* url, const char* method, const char* data, size_t* size,
                        void** slot);
  void on_completed(Request* r, MHD_RequestTerminationCode why);
  MHD_Result on_field(Request& r, const char* key, const char* filename, const char* data, uint64_t off,
                      size_t size);

 private:
  // web_server.cpp
  MHD_Result begin(Request& r);
  void take_body(Request& r, const char* data, size_t size);
  bool write_upload(Request& r, const char* data, size_t size);
  MHD_Result handle(Request& r);
  MHD_Result queue(Request& r, const Answer& a);
  void suspend(Request& r);
  void resume(Request& r);
  void find_caller(Request& r, int64_t now);
  void check_password(Request& r, const std::string& name, std::string& password, int64_t now);
  void checked(uint64_t id, bool ok, int64_t now);
  std::string header(Request& r, const char* name) const;
  bool https() const { return !settings_.web.cert.empty(); }
  // web_routes.cpp
  void route(Request& r, int64_t now);
  bool cross_site(Request& r) const;
  bool csrf_ok(Request& r) const;
  Answer text(unsigned status, const std::string& body) const;
  Answer page(unsigned status, std::string html) const;
  Answer refused(Request& r) const;
  Answer redirect(const std::string& to, const std::string& cookie) const;
  std::string board_name() const;
  void home(Request& r, int64_t now);
  CallerPage caller_page_of(Request& r, const std::string& counts) const;
  void areas(Request& r);
  void save_choices(Request& r);
  void logged_in(Request& r, int64_t now);
  // web_jobs.cpp
  void count(Request& r, int64_t now);
  void download(Request& r, int64_t now);
  void confirm(Request& r);
  void upload(Request& r, int64_t now);
  std::shared_ptr<Job> job_of(const std::string& caller) const;
  // The caller is in the door on a node of the board (telnet or web): its number.
  std::optional<uint16_t> in_door(const std::string& caller) const;
  std::optional<uint16_t> free_node() const;
  std::shared_ptr<Job> open_job(Request& r, DoorScript script, std::filesystem::path upload, int64_t now);
  void run_jobs(int64_t now);
  void start_door(Job& j, int64_t now);
  void send_packet(Job& j);
  void tell(Job& j, bool succeeded);
  void job_ended(Job& j);
  Answer door_answer(Job& j, Request& r) const;
  void wait_after(Job& j, Request& r);

  WebContext c_;
  const BoardSettings& settings_;
  MHD_Daemon* daemon_ = nullptr;
  int listener_ = -1;
  std::string cert_, key_;
  PasswordChecker checker_;
  Sessions sessions_;
  uint64_t next_check_ = 0;
  std::map<uint64_t, Request*> checking_;
  std::set<Request*> suspended_;
  std::map<uint16_t, std::shared_ptr<Job>> jobs_;    // by node
  std::map<uint16_t, std::shared_ptr<WebNode>> last_port_;  // the host keeps a node's last port
  std::deque<std::shared_ptr<Job>> starting_;
  bool shutting_down_ = false;
  int64_t now_ = 0;
};

}  // namespace board::web
