// What each URL does (web_server.h has the list).
#include <cctype>
#include <fstream>

#include "board/core/core.h"
#include "board/data/area_slots.h"
#include "board/data/password.h"
#include "board/web/web_front.h"
#include "board/web/web_pages.h"
#include "util/clock.h"
#include "util/datestamp.h"

namespace board::web {
namespace {

std::string host_of(const std::string& origin) {
  size_t at = origin.find("://");
  return at == std::string::npos ? origin : origin.substr(at + 3);
}

}  // namespace

// Leaves the answer's type at its default; page() below sets the HTML type.
Answer Front::text(unsigned status, const std::string& body) const {
  Answer a;
  a.status = status;
  a.body = body;
  return a;
}

Answer Front::page(unsigned status, std::string html) const {
  Answer a;
  a.status = status;
  a.type = "text/html; charset=utf-8";
  a.body = std::move(html);
  return a;
}

// Status 303 makes the browser fetch the target with GET, so reloading after a log-in or log-out
// does not post the form again. An empty cookie means no Set-Cookie header.
Answer Front::redirect(const std::string& to, const std::string& cookie) const {
  Answer a = text(303, "See " + to + "\n");
  a.headers.push_back({"Location", to});
  if (!cookie.empty()) a.headers.push_back({"Set-Cookie", cookie});
  return a;
}

// No caller, or a wrong password: scripts are asked for HTTP Basic.
Answer Front::refused(Request& r) const {
  // The wording tells a failed attempt from a request that brought no credentials; the status and
  // challenge are the same for both.
  Answer a = text(401, r.auth == Request::Auth::refused ? "Wrong name or password.\n"
                                                        : "Log in first: HTTP Basic with your name and password.\n");
  a.headers.push_back({"WWW-Authenticate", "Basic realm=\"" + board_name() + "\", charset=\"UTF-8\""});
  return a;
}

// Takes the name from the first line of control.dat, read afresh on each call. A file that cannot
// be opened leaves the line empty, which leads to the fallback name.
std::string Front::board_name() const {
  std::ifstream in(settings_.door_dir() / "control.dat");
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::string name;
  // The name also goes inside the quoted realm of the WWW-Authenticate header, where a quote or
  // backslash would break the quoting and a control character the header.
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') name += c;
  return name.empty() ? "Zelvic BBS" : name;
}

// A request another site's page made the browser send (a form, an image): refused wherever it
// would change something.  Browsers say so in Sec-Fetch-Site, and in Origin.
bool Front::cross_site(Request& r) const {
  std::string site = header(r, "Sec-Fetch-Site");
  // When present, this header decides alone. "none" stands for a request the user started himself,
  // such as a typed address; "same-site" is refused, since another host of the same domain is not
  // this board.
  if (!site.empty()) return site != "same-origin" && site != "none";
  std::string origin = header(r, "Origin");
  // Scripts commonly send neither header, so having none counts as not cross-site.
  if (origin.empty()) return false;
  return origin == "null" || host_of(origin) != header(r, "Host");
}

bool Front::csrf_ok(Request& r) const {
  auto it = r.fields.find("csrf");
  return it != r.fields.end() && same_token(it->second, r.csrf);
}

// The order of the checks matters: log-in and the front page come first because they must work
// without a caller, then authentication, then the cross-site and token checks, and only then the
// handlers. A handler below may therefore rely on r.caller being authenticated.
void Front::route(Request& r, int64_t now) {
  const bool get = r.method == "GET" || r.method == "HEAD";
  // The name and password have already been judged by the time this runs; only the outcome in
  // r.auth is read here.
  if (r.url == "/login" && r.method == "POST") {
    if (cross_site(r)) r.answer = text(403, "A log-in from another site's page is refused.\n");
    else if (r.auth == Request::Auth::ok) logged_in(r, now);
    else r.answer = page(401, login_page(board_name(), "Wrong name or password."));
    return;
  }
  if (r.url == "/" && get) return home(r, now);
  if (r.auth != Request::Auth::ok) {
    // A browser whose session has ended goes to the log-in form; scripts are asked for Basic.
    if (r.auth == Request::Auth::anonymous && get && header(r, "Accept").find("text/html") != std::string::npos)
      r.answer = redirect("/", "");
    else
      r.answer = refused(r);
    return;
  }
  // Whatever changes something (GET /packet moves the pointers) comes from the board's own pages
  // or from a script, and a browser's form carries its session's token.
  const bool changing = !get || r.url == "/packet";
  if (changing && cross_site(r)) {
    r.answer = text(403, "A request from another site's page is refused.\n");
    return;
  }
  // Only sessions need the token. A caller using HTTP Basic sends his credentials with the request
  // and has no form to take a token from.
  if (changing && !get && r.by_session && !csrf_ok(r)) {
    r.answer = text(403, "The form is out of date: load the page again.\n");
    return;
  }
  if (r.url == "/logout" && r.method == "POST") {
    // With HTTP Basic there is no session to close, but the answer is the same.
    if (r.by_session) sessions_.close(r.session_token);
    c_.log.log("web: " + r.caller + " logged out");
    r.answer = redirect("/", Sessions::cookie("", https(), true));
  } else if (r.url == "/packet" && r.method == "GET") {
    download(r, now);
  } else if (r.url == "/packet/received" && r.method == "POST") {
    confirm(r);
  } else if (r.url == "/reply" && (r.method == "PUT" || r.method == "POST")) {
    upload(r, now);
  } else if (r.url == "/areas" && (get || r.method == "POST")) {
    areas(r);
  } else if (r.url == "/settings" && r.method == "POST") {
    save_choices(r);
  } else {
    r.answer = text(404, "No such page.\n");
  }
}

void Front::logged_in(Request& r, int64_t now) {
  // The session is opened with the password hash, so this must come before the wipe.
  std::string token = sessions_.open(r.caller, r.password_hash, now);
  wipe(r.password_hash);
  r.answer = redirect("/", Sessions::cookie(token, https()));
}

// The braces fill CallerPage in the order of its fields, so reordering that struct would put texts
// in the wrong places. The URL picks the note: a page drawn in answer to /settings reports the
// save.
CallerPage Front::caller_page_of(Request& r, const std::string& counts) const {
  CallerPage p{board_name(), r.caller, r.csrf, "", counts, Collect::from_text(c_.users.collect_choices(r.caller))};
  if (r.url == "/settings") p.note = "Your choices are saved.";
  return p;
}

void Front::home(Request& r, int64_t now) {
  // The front page is for browser sessions; a caller known only through HTTP Basic gets the log-in
  // form here too.
  if (r.auth != Request::Auth::ok || !r.by_session) {
    r.answer = page(200, login_page(board_name(), ""));
    return;
  }
  count(r, now);
}

// What his packets collect from now on: the fields ticked (a form sends those only).
void Front::save_choices(Request& r) {
  Collect c;
  c.email = r.fields.count("email") != 0;
  c.public_messages = r.fields.count("public") != 0;
  c.bulletins = r.fields.count("bulletins") != 0;
  c.files = r.fields.count("files") != 0;
  c.networks = r.fields.count("networks") != 0;
  // Stored as one text, which caller_page_of turns back with Collect::from_text when the boxes are
  // drawn.
  if (!c_.users.set_collect_choices(r.caller, c.text())) {
    r.answer = text(500, "Your choices could not be saved.\n");
    return;
  }
  // A browser gets the front page again, now with the saved note; a script gets one line of text.
  if (r.by_session) return home(r, now_);
  r.answer = text(200, "Your packets collect: " + c.text() + " (e-mail, public messages, bulletins, files, echo areas)\n");
}

// GET lists the caller's areas; POST first tries one change and then lists them as well. A refused
// change does not return early: its status and note travel with the list, so the caller sees both
// the reason and what is stored now.
void Front::areas(Request& r) {
  std::string error, note;
  unsigned status = 200;
  auto networks = read_networks(settings_, error);
  if (!networks) {
    r.answer = text(500, "The board's networks cannot be read.\n");
    c_.log.log("web: " + error);
    return;
  }
  if (r.method == "POST") {
    // A missing field reads as empty and is refused below. The tag is cut to 39 characters and put
    // in capitals before use, so "cooking" and "COOKING" name the same area.
    std::string tag = r.fields["tag"].substr(0, 39);
    const std::string action = r.fields["action"];
    for (char& ch : tag) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // Without a network field the change goes to network 1, so a script may leave it out.
    auto network = find_network(*networks, r.fields["network"].empty() ? "1" : r.fields["network"]);
    // Checked before anything is loaded or stored, so a caller who is in the door changes nothing
    // here.
    if (auto node = in_door(r.caller)) {
      // The door keeps his slots while he is in it, and would write its own over these.
      status = 409;
      note = "You are in the door on node " + std::to_string(*node) + "; change your areas once you are out.";
    } else if (!network || tag.empty() || (action != "subscribe" && action != "unsubscribe")) {
      status = 400;
      note = "Say the network, the area's tag and subscribe or unsubscribe.";
    } else {
      auto loaded = load_slots(network->dir, r.caller, error);
      SlotRecord record = loaded.value_or(SlotRecord{});
      // False means the record did not change, so nothing is stored and the note gives the reason
      // for that action.
      bool changed = action == "subscribe" ? record.subscribe(tag) : record.unsubscribe(tag);
      if (!changed) {
        status = 409;
        note = action == "subscribe" ? "All 200 slots are in use." : "You have no slot for " + tag + ".";
      } else {
        util::SystemClock clock;
        util::DateStamp today;
        util::datestamp_now(today, clock);
        record.saved_date = today.day_number;  // so that the download offers the network
        if (!store_slots(network->dir, r.caller, record, error)) {
          status = 500;
          note = "Your areas could not be stored.";
          c_.log.log("web: the areas of " + r.caller + " could not be stored: " + error);
        } else {
          note = tag + (action == "subscribe" ? " subscribed." : " unsubscribed.");
          // The added "d" makes the past tense: "subscribe" is logged as "subscribed".
          c_.log.log("web: " + r.caller + " " + action + "d " + tag + " in network " + std::to_string(network->number));
        }
      }
    }
  }
  // Read from disk again after a POST, so the list shows what was really stored, even when the
  // store failed.
  std::vector<AreaRow> rows;
  std::vector<std::pair<int, std::string>> names;
  for (const Network& n : *networks) {
    // Added before the slots are loaded, so a network where the caller has no record yet is still
    // offered in the subscribe form.
    names.push_back({n.number, n.description});
    std::string load_error;
    auto record = load_slots(n.dir, r.caller, load_error);
    if (!record) continue;
    // A slot with a tag is listed even when it is not selected, and then shows a subscribe button.
    // Slots without a tag are unused and skipped.
    for (const AreaSlot& s : record->slots)
      if (!s.tag.empty()) rows.push_back({n.number, n.description, s.tag, s.selected != 0});
  }
  if (r.by_session) {
    // Counts and collect choices stay empty because areas_page does not draw them.
    CallerPage p{board_name(), r.caller, r.csrf, note, "", {}};
    r.answer = page(status, areas_page(p, rows, names));
    return;
  }
  // For scripts: the note on a line of its own if there is one, then one line per area with
  // number, tag and state parted by tabs, as in 1, COOKING, subscribed.
  std::string body = note.empty() ? std::string() : note + "\n";
  for (const AreaRow& a : rows)
    body += std::to_string(a.network) + "\t" + a.tag + "\t" + (a.selected ? "subscribed" : "unsubscribed") + "\n";
  r.answer = text(status, body);
}

}  // namespace board::web
