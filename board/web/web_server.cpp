/*
 * Carries each web request from its headers to its queued answer inside the caller's poll loop.
 * watch() offers the descriptors and serve() then takes finished password checks, calls run_jobs()
 * and lets libmicrohttpd make its callbacks. There on_request() creates a Request, passes body
 * pieces to take_body() and ends in handle(), which answers at once or suspends the connection.
 * resume() brings a suspended request back to handle(), where its auth state and stored answer
 * tell how far it got. start() must succeed before watch() or serve(), as both use the daemon.
 */
#include "board/web/web_server.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <sstream>
#include <sys/socket.h>
#include <sodium.h>
#include <unistd.h>

#include "board/core/core.h"
#include "board/base/log.h"
#include "board/core/task_server.h"
#include "board/data/password.h"
#include "board/front/listen_address.h"
#include "board/front/login_guard.h"
#include "board/front/node_state.h"
#include "board/web/web_front.h"
#include "board/web/web_pages.h"

namespace board {

namespace web {
namespace {

constexpr size_t kFieldBytes = 4096;  // a form field other than the reply packet
constexpr size_t kMostFields = 32;
constexpr unsigned kConnections = 64;
constexpr unsigned kIdleSeconds = 60;

MHD_Result request_call(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                        const char* data, size_t* size, void** slot) {
  return static_cast<Front*>(cls)->on_request(c, url, method, data, size, slot);
}

void completed_call(void* cls, MHD_Connection*, void** slot, MHD_RequestTerminationCode why) {
  // The slot is still null when on_request() made no Request for it.
  if (*slot) static_cast<Front*>(cls)->on_completed(static_cast<Request*>(*slot), why);
  *slot = nullptr;
}

// cls is the Request that begin() gave to the post processor, not the Front as in the other
// callbacks, so the way back to the Front goes through the request.
MHD_Result field_call(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                      const char* data, uint64_t off, size_t size) {
  auto* r = static_cast<Request*>(cls);
  return r->front->on_field(*r, key, filename, data, off, size);
}

void log_call(void* cls, const char* format, va_list ap) {
  // A message longer than 511 characters is cut by vsnprintf; its trailing line ends are then
  // stripped before it goes to the host's log.
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  static_cast<HostLog*>(cls)->log("web: " + line);
}

std::string address_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "?";
  char host[NI_MAXHOST] = "?";
  // The address length must fit the family, or getnameinfo refuses it. NI_NUMERICHOST keeps it
  // from asking a name server, which would hold up the whole loop.
  socklen_t len = info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  getnameinfo(info->client_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  return host;
}

bool read_whole(const std::filesystem::path& path, std::string& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string();
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

// The request owns its parser, descriptor and upload file. A path still set here is deleted, so
// code that wants to keep the file must empty upload_path first. The error_code form of remove
// keeps a failed delete from throwing out of the destructor.
Request::~Request() {
  if (form) MHD_destroy_post_processor(form);
  if (upload_fd >= 0) close(upload_fd);
  std::error_code ec;
  if (!upload_path.empty()) std::filesystem::remove(upload_path, ec);
}

// The session lifetime goes from minutes to milliseconds, widened to 64 bits before the
// multiplication: 30 minutes become 1800000.
Front::Front(WebContext context)
    : c_(context), settings_(context.settings), sessions_(int64_t(context.settings.web.session_minutes) * 60000) {}

Front::~Front() {
  // libmicrohttpd wants suspended connections resumed before the daemon stops. The loop runs over
  // a copy because resume() erases from suspended_.
  for (Request* r : std::set<Request*>(suspended_)) resume(*r);
  if (daemon_) MHD_stop_daemon(daemon_);
  if (listener_ >= 0) close(listener_);
}

bool Front::start(std::string& error) {
  listener_ = open_listener(settings_.web.listen, error);
  if (listener_ < 0) return false;
  // The check looks at the socket that was really opened, so it comes after open_listener().
  if (!https() && !settings_.web.plain_http_anywhere && !listens_on_loopback(listener_)) {
    error = "[web] listen " + settings_.web.listen +
            " is not a loopback address: plain HTTP goes there only with plain_http_anywhere = true "
            "(behind a proxy that speaks HTTPS); otherwise give cert and key";
    return false;
  }
  // No internal thread flag is given: the daemon works only when serve() calls MHD_run. Without
  // MHD_ALLOW_SUSPEND_RESUME, suspend() and resume() could not be used.
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (https()) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      error = "this libmicrohttpd has no TLS";
      return false;
    }
    if (!read_whole(settings_.web.cert, cert_, error) || !read_whole(settings_.web.key, key_, error)) return false;
    flags |= MHD_USE_TLS;
  }
  // Since the listening socket is handed over ready made, the port argument of MHD_start_daemon
  // stays 0.
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, listener_, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&completed_call), this},
      {MHD_OPTION_CONNECTION_LIMIT, kConnections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.web.connections_per_address, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
  };
  if (https()) {
    // These options hold bare pointers into key_ and cert_, so neither string may change before
    // the daemon has started.
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key_.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert_.c_str())});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // The logger comes first among the options so that complaints about the later ones already reach
  // the host's log.
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &request_call, this, MHD_OPTION_EXTERNAL_LOGGER, &log_call,
                             &c_.log, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (!daemon_) {
    error = "the web server could not start on " + settings_.web.listen + (https() ? " (are cert and key PEM files of one pair?)" : "");
    return false;
  }
  c_.log.log("web: serving " + std::string(https() ? "HTTPS" : "HTTP") + " on " + settings_.web.listen + " with " +
             std::to_string(settings_.web.nodes) + " web nodes from node " + std::to_string(settings_.nodes));
  return true;
}

void Front::watch(std::vector<pollfd>& fds, int& timeout_ms) {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  // The order matters: serve() takes entry 1 as the checker's descriptor. If the daemon gives no
  // information, -1 holds its place and poll skips it.
  fds.push_back({info ? info->epoll_fd : -1, POLLIN, 0});
  fds.push_back({checker_.fd(), POLLIN, 0});
  MHD_UNSIGNED_LONG_LONG mhd_timeout = 0;
  // The wait is only ever shortened. With 1000 ms asked for and 300 ms from libmicrohttpd it
  // becomes 300, and with a job present 50.
  if (MHD_get_timeout(daemon_, &mhd_timeout) == MHD_YES && mhd_timeout < static_cast<MHD_UNSIGNED_LONG_LONG>(timeout_ms))
    timeout_ms = int(mhd_timeout);
  // A door run is looked after often: its questions are answered once it waits.
  if (!jobs_.empty() && timeout_ms > 50) timeout_ms = 50;
}

void Front::serve(std::span<const pollfd> fds, int64_t now) {
  now_ = now;
  // Results are taken before MHD_run so that a connection checked() resumes can be handled in this
  // same pass.
  if (fds.size() > 1 && (fds[1].revents & POLLIN))
    for (auto [id, ok] : checker_.take()) checked(id, ok, now);
  run_jobs(now);
  // Runs on every pass, even when no descriptor is ready, because libmicrohttpd also ends idle
  // connections here.
  MHD_run(daemon_);
}

// Only starts the shutdown: new work gets 503 from handle(), and each job not yet ended is hung up
// and reported to the core. The entries stay in jobs_, and done() is true once that map is empty.
void Front::begin_shutdown() {
  shutting_down_ = true;
  for (auto& [node, j] : jobs_)
    if (!j->ended) {
      j->port->hang_up();
      c_.core.caller_gone(node);
    }
}

bool Front::done() const { return jobs_.empty(); }

// The flag keeps the suspend and resume calls to libmicrohttpd paired, so a repeated call does
// nothing. suspended_ must match it, as the destructor finds the waiting connections there.
void Front::suspend(Request& r) {
  if (r.suspended) return;
  r.suspended = true;
  suspended_.insert(&r);
  MHD_suspend_connection(r.connection);
}

void Front::resume(Request& r) {
  if (!r.suspended) return;
  r.suspended = false;
  suspended_.erase(&r);
  MHD_resume_connection(r.connection);
}

// A header that is absent and one that is empty look the same to the caller.
std::string Front::header(Request& r, const char* name) const {
  const char* v = MHD_lookup_connection_value(r.connection, MHD_HEADER_KIND, name);
  return v ? v : "";
}

MHD_Result Front::on_request(MHD_Connection* c, const char* url, const char* method, const char* data, size_t* size,
                             void** slot) {
  // The first call for a request brings the headers only. Returning MHD_YES without an answer asks
  // for the body, and later calls find the Request in the slot.
  if (!*slot) {
    auto* r = new Request;
    r->front = this;
    r->connection = c;
    r->url = url;
    r->method = method;
    r->address = address_of(c);
    *slot = r;
    return begin(*r);
  }
  Request& r = *static_cast<Request*>(*slot);
  if (*size) {
    // A body far beyond what is taken is not read to its end: the connection goes.
    r.body_bytes += *size;
    // Counts what really arrives, which also covers a chunked body without a Content-Length. With
    // a 10 MiB limit a reply may run to 21 MiB here; between the two sizes it is still read, so
    // that handle() can answer 413 instead of dropping the connection.
    const uint64_t most = r.url == "/reply" ? 2 * (uint64_t(settings_.receive_limit_mib) << 20) + (1 << 20) : 256 * 1024;
    if (r.body_bytes > most) return MHD_NO;
    if (!r.answer) take_body(r, data, *size);
    *size = 0;
    return MHD_YES;
  }
  // A call without data means the body is complete, or that a suspended request was resumed.
  return handle(r);
}

// The headers are in: how the body is read, and whether it is refused at once.
MHD_Result Front::begin(Request& r) {
  const uint64_t limit = uint64_t(settings_.receive_limit_mib) << 20;
  const std::string length = header(r, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const bool reply = r.url == "/reply";
  if (!length.empty()) {
    uint64_t n = std::strtoull(length.c_str(), nullptr, 10);
    // A reply gets 64 KiB on top of the packet limit, which leaves room for a form's boundaries
    // and part headers: 10 MiB allow a length of 10551296. Any other request may announce 4096 *
    // 32 = 131072 bytes. Queueing the refusal here answers before the body is read.
    uint64_t most = reply ? limit + 64 * 1024 : kFieldBytes * kMostFields;
    if (n > most) return queue(r, text(413, reply ? "The reply packet is larger than the " +
                                                         std::to_string(settings_.receive_limit_mib) +
                                                         " MiB the board takes.\n"
                                                   : "The request is too large.\n"));
  }
  // The post processor is null for a content type libmicrohttpd does not parse; take_body() then
  // counts and drops the body and fields stays empty.
  if (r.method == "PUT" && reply) r.raw_body = true;
  else if (r.method == "POST") r.form = MHD_create_post_processor(r.connection, 64 * 1024, &field_call, &r);
  return MHD_YES;
}

void Front::take_body(Request& r, const char* data, size_t size) {
  if (r.raw_body) {
    write_upload(r, data, size);
  } else if (r.form) {
    if (MHD_post_process(r.form, data, size) != MHD_YES) r.form_too_big = true;
  } else {
    r.upload_bytes += size;  // a body nobody asked for is read and dropped
    if (r.upload_bytes > kFieldBytes * kMostFields) r.form_too_big = true;
  }
}

// True means the parser may go on, even for a packet over the limit: its rest is dropped and
// handle() answers 413 from upload_too_big. False means the piece could not be stored. A packet of
// exactly the limit is still taken.
bool Front::write_upload(Request& r, const char* data, size_t size) {
  const uint64_t limit = uint64_t(settings_.receive_limit_mib) << 20;
  if (r.upload_too_big) return true;
  r.upload_bytes += size;
  if (r.upload_bytes > limit) {
    r.upload_too_big = true;
    if (r.upload_fd >= 0) close(r.upload_fd);
    r.upload_fd = -1;
    std::error_code ec;
    std::filesystem::remove(r.upload_path, ec);
    return true;
  }
  // Both conditions are needed: after a failed write the descriptor is -1 but the path is still
  // set, so later pieces fail instead of starting a second file with the packet's tail.
  if (r.upload_fd < 0 && r.upload_path.empty()) {
    std::filesystem::path dir = settings_.dir / "tmp" / "web";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    r.upload_path = dir / ("upload-" + random_token().substr(0, 16) + ".rep");
    // O_EXCL and O_NOFOLLOW make the open fail on a name that already exists, even as a link, and
    // mode 0600 keeps the packet to the host's own user.
    r.upload_fd = open(r.upload_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (r.upload_fd < 0) {
      c_.log.log("web: cannot store an upload in " + dir.string() + ": " + std::strerror(errno));
      // No file was made, so the destructor must have none to remove.
      r.upload_path.clear();
    }
  }
  if (r.upload_fd < 0) return false;
  // One write may take only part of the data, so the loop goes on from where it stopped; an
  // interrupted call is simply repeated.
  while (size > 0) {
    ssize_t w = ::write(r.upload_fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      c_.log.log("web: cannot store an upload: " + std::string(std::strerror(errno)));
      close(r.upload_fd);
      r.upload_fd = -1;
      return false;
    }
    data += w;
    size -= size_t(w);
  }
  return true;
}

MHD_Result Front::on_field(Request& r, const char* key, const char* filename, const char* data, uint64_t off,
                           size_t size) {
  std::string name = key ? key : "";
  // Only the file part named "rep" goes to disk. It skips the field limits below, as
  // write_upload() has its own.
  if (name == "rep" && filename) return write_upload(r, data, size) ? MHD_YES : MHD_NO;
  // Long values come in several pieces, so a name already known passes even when the table is
  // full; only a 33rd name is refused.
  if (r.fields.size() >= kMostFields && !r.fields.count(name)) {
    r.form_too_big = true;
    return MHD_NO;
  }
  std::string& v = r.fields[name];
  // off is where this piece starts in the value: 4000 bytes already in and 97 more make 4097, one
  // too many.
  if (off + size > kFieldBytes) {
    r.form_too_big = true;
    return MHD_NO;
  }
  v.append(data, size);
  return MHD_YES;
}

MHD_Result Front::queue(Request& r, const Answer& a) {
  // The body is copied because the callers' Answer is gone before the response is sent. With a
  // descriptor the response takes it over and closes it when it is destroyed.
  MHD_Response* response =
      a.fd >= 0 ? MHD_create_response_from_fd64(a.size, a.fd)
                : MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.type.c_str());
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "same-origin");
  // Pages may use inline styles and post forms to this host only; scripts, images and framing are
  // ruled out, so a page that needs one must change this line too.
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  for (const auto& [name, value] : a.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result ok = MHD_queue_response(r.connection, a.status, response);
  // Gives up only this function's reference; a queued response holds its own until it is sent.
  MHD_destroy_response(response);
  return ok;
}

MHD_Result Front::handle(Request& r) {
  // An answer left in the request while it was suspended goes out first, before any of the checks
  // below could run again.
  if (r.answer) {
    Answer a = std::move(*r.answer);
    r.answer.reset();
    return queue(r, a);
  }
  if (r.upload_too_big)
    return queue(r, text(413, "The reply packet is larger than the " + std::to_string(settings_.receive_limit_mib) +
                                  " MiB the board takes.\n"));
  if (r.form_too_big) return queue(r, text(413, "The request is too large.\n"));
  if (shutting_down_) return queue(r, text(503, "The board is going down.\n"));
  const int64_t now = c_.core.clock().now_ms();
  // Another site's page may not log its visitor in (nor spend his tries).
  if (r.auth == Request::Auth::unknown && r.method == "POST" && r.url == "/login" && cross_site(r))
    return queue(r, text(403, "A log-in from another site's page is refused.\n"));
  // Runs once per request: find_caller() leaves auth at something other than unknown, so a resumed
  // request does not spend a second password check.
  if (r.auth == Request::Auth::unknown) find_caller(r, now);
  if (r.auth == Request::Auth::checking) {
    suspend(r);
    return MHD_YES;
  }
  if (r.auth == Request::Auth::held) {
    // The wait is rounded up to whole seconds, so that nobody is told to come back too early: 1500
    // ms give (1500 + 999) / 1000 = 2.
    Answer a = text(429, "Logins from your address or under this name are held back after failed tries. "
                         "Please try again in " + std::to_string((r.retry_after_ms + 999) / 1000) + " s.\n");
    a.headers.push_back({"Retry-After", std::to_string((r.retry_after_ms + 999) / 1000)});
    if (r.login_form) a = page(429, login_page(board_name(), "Logins are held back after failed tries. Please try again in " +
                                                                  std::to_string((r.retry_after_ms + 999) / 1000) + " s."));
    return queue(r, a);
  }
  // Anonymous and refused callers get here too, so route() has to look at auth itself. If it
  // leaves no answer, the connection waits until one is stored and resume() is called.
  route(r, now);
  if (r.answer) {
    Answer a = std::move(*r.answer);
    r.answer.reset();
    return queue(r, a);
  }
  suspend(r);
  return MHD_YES;
}

// Who asks: a browser's session, HTTP Basic, the log-in form, or nobody.
void Front::find_caller(Request& r, int64_t now) {
  // The log-in form comes before the cookie, so a browser with a live session can still log in
  // anew.
  if (r.method == "POST" && r.url == "/login") {
    r.login_form = true;
    std::string name = r.fields["name"], password = r.fields["password"];
    wipe(r.fields["password"]);
    check_password(r, name, password, now);
    return;
  }
  const char* token = MHD_lookup_connection_value(r.connection, MHD_COOKIE_KIND, Sessions::kCookie);
  if (token) {
    if (WebSession* s = sessions_.find(token, now)) {
      // A user the sysop removed or locked, or whose password was changed since, is logged out.
      auto login = c_.users.find_login(s->caller);
      if (login && !login->locked && !login->password_hash.empty() && login->password_hash == s->password_hash) {
        r.caller = s->caller;
        r.csrf = s->csrf;
        r.session_token = token;
        r.by_session = true;
        r.auth = Request::Auth::ok;
        return;
      }
      // The stale session is dropped and the search goes on, so the same request can still be let
      // in by HTTP Basic.
      sessions_.close(token);
    }
  }
  char* password = nullptr;
  // libmicrohttpd hands over allocated strings, which must go back through MHD_free. The password
  // may be null, and its buffer is zeroed before it is freed.
  char* user = MHD_basic_auth_get_username_password(r.connection, &password);
  if (user) {
    std::string name = user, pass = password ? password : "";
    if (password) {
      sodium_memzero(password, std::strlen(password));
      MHD_free(password);
    }
    MHD_free(user);
    check_password(r, name, pass, now);
    return;
  }
  r.auth = Request::Auth::anonymous;
}

void Front::check_password(Request& r, const std::string& typed_name, std::string& password, int64_t now) {
  // Outer spaces go and the rest is cut to the width of a user record, so "  anna " and "anna"
  // share one count of failures. A name of blanks only becomes empty.
  size_t b = typed_name.find_first_not_of(' '), e = typed_name.find_last_not_of(' ');
  std::string name = b == std::string::npos ? std::string() : typed_name.substr(b, e - b + 1);
  name = name.substr(0, wire::user_record::name_width - 1);
  r.tried_name = name;
  int64_t allowed = c_.guard.allowed_at(r.address, name, now);
  if (allowed > now) {
    wipe(password);
    r.auth = Request::Auth::held;
    r.retry_after_ms = allowed - now;
    c_.log.log("web: a login from " + r.address + " was turned away: after failed logins the next one from there "
               "or under that name waits another " + std::to_string((allowed - now + 999) / 1000) + " s");
    return;
  }
  r.login = c_.users.find_login(name);
  // A name without a user or password is checked against a substitute hash, so it costs a check
  // like any other and the delay does not tell which names exist. checked() refuses it whatever
  // the result.
  std::string hash = r.login && !r.login->password_hash.empty() ? r.login->password_hash : unknown_user_hash();
  c_.guard.checking(r.address, name, now);
  uint64_t id = ++next_check_;
  // The map holds a bare pointer, so the entry has to be removed before its Request is destroyed.
  checking_[id] = &r;
  r.auth = Request::Auth::checking;
  checker_.submit(id, hash, password);
}

void Front::checked(uint64_t id, bool ok, int64_t now) {
  auto it = checking_.find(id);
  // An id that is no longer waiting has no request left to tell, so its result is dropped.
  if (it == checking_.end()) return;
  Request& r = *it->second;
  checking_.erase(it);
  if (ok && r.login && r.login->locked) {
    // The right password of a user the sysop locked out: refused, but no guess to hold back.
    c_.guard.succeeded(r.tried_name);
    c_.log.log("web: " + r.login->user.name + " is locked (zelvic-host user unlock); the login from " + r.address +
               " is refused");
    r.auth = Request::Auth::refused;
  } else if (ok && r.login && !r.login->password_hash.empty()) {
    c_.guard.succeeded(r.tried_name);
    r.caller = r.login->user.name;
    r.password_hash = r.login->password_hash;
    r.auth = Request::Auth::ok;
    if (r.login_form) c_.log.log("web: " + r.caller + " logged in from " + r.address);
  } else {
    std::string refused = "web: login refused for " +
                          (r.login ? "\"" + r.login->user.name + "\"" : std::string("a name that is no user's")) +
                          " from " + r.address;
    if (r.login && r.login->password_hash.empty()) refused += ": the user has no password set";
    else if (!r.login) refused += ": no such user";
    c_.log.log(refused);
    // Each failure counts against both the address and the name, so changing only one of them does
    // not escape the delay.
    auto f = c_.guard.failed(r.address, r.tried_name, now);
    c_.log.log("web: after " + std::to_string(f.address_failures) + " failed logins from " + r.address +
               " the next one from there waits " + std::to_string(f.address_wait) + " ms; after " +
               std::to_string(f.name_failures) + " under " + (r.login ? r.login->user.name : "that name") + ", " +
               std::to_string(f.name_wait) + " ms");
    r.auth = Request::Auth::refused;
  }
  r.login.reset();
  // auth is settled by now, so handle() passes over find_caller() and goes on to route().
  resume(r);
}

}  // namespace web

std::unique_ptr<FrontEnd> start_web(WebContext context, std::string& error) {
  // When start() fails, the Front is destroyed on return and its destructor cleans up what was
  // opened.
  auto front = std::make_unique<web::Front>(context);
  if (!front->start(error)) return nullptr;
  return front;
}

}  // namespace board
