// The board's web server against a real served board on loopback: the door runs on web nodes for
// curl, as a caller's script would call it, and the cases that must refuse, break off or wait.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/serve_fixture.h"
#include "tests/support/web_client.h"

namespace serve_test {
namespace {

const std::string kJo = "-u 'Jo Caller:pass word 2'";
const std::string kSysop = "-u 'Sysop:sysop'";

class WebServe : public Serve {
 protected:
  // A board with node folders (several callers in the door at once) and the web server; `extra`
  // goes into its [web] table.
  void make_web_board(const std::string& extra = "", int nodes = 4) {
    make_board(nodes);
    set("node_folders", "true");
    web_extra_ = extra;
  }
  // Starts the host with its web server on a free loopback port (another is tried when one is
  // taken meanwhile, as start() does for the telnet port).
  void start_web() {
    std::string base = read_file(board() / "board.toml");
    if (size_t at = base.find("\n[web]\n"); at != std::string::npos) base.erase(at);
    for (int attempt = 0; attempt < 20; ++attempt) {
      web_port_ = free_port();
      std::ofstream(board() / "board.toml") << base << "\n[web]\nlisten = \"127.0.0.1:" << web_port_ << "\"\n"
                                            << web_extra_ << "\n";
      start();
      if (pid_ > 0 && log().find(" on 127.0.0.1:" + std::to_string(web_port_) + " with ") != std::string::npos) return;
      if (pid_ > 0) {
        stop();
        pid_ = -1;
      }
    }
    FAIL() << "the web server could listen on no loopback port";
  }
  std::string url(const std::string& path) const {
    return std::string(https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(web_port_) + path;
  }
  Reply get(const std::string& args, const std::string& path, const std::filesystem::path& body = {}) {
    return curl(dir_.path(), args + (https_ ? " --cacert " + quoted(fixture("cert.pem")) : ""), url(path), body);
  }
  static std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(WEB_FIXTURES) / name;
  }
  // A reply packet ID.REP to the sysop, written as a reader writes it: the BBS ID block, then a
  // reply's 128-byte header and one block of text, zipped.
  std::filesystem::path make_rep(const std::string& id, const std::string& text) {
    std::filesystem::path work = dir_.path() / ("rep-" + id);
    std::filesystem::create_directories(work);
    auto block = [](std::string s) {
      s.resize(128, ' ');
      return s;
    };
    char header[129];
    std::snprintf(header, sizeof header, "+%-7s%-8s%-5s%-25s%-25s%-25s%-12s%-8s%-6s", "0", "12-24-26", "10:00", "SYSOP",
                  "SYSOP", "Over the web", "", "", "2");
    std::string msg = block(id) + std::string(header, 122) + std::string("\xe1\0\0\0\0 ", 6) + block(text + "\xe3");
    std::ofstream(work / (id + ".MSG"), std::ios::binary) << msg;
    EXPECT_EQ(shell("cd " + quoted(work) + " && rm -f " + id + ".REP && zip -q " + id + ".REP " + id + ".MSG"), 0);
    return work / (id + ".REP");
  }
  std::string mail() { return shell_output(std::string(ZELVIC_HOST) + " mail list " + quoted(board())); }
  static std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string listing(const std::filesystem::path& packet) { return shell_output("unzip -l " + quoted(packet)); }
  // Waits until the host's log has `text` (as often as `times`).
  bool log_shows(const std::string& text, int times = 1) {
    for (auto until = Clock::now() + kWait; Clock::now() < until; usleep(20000)) {
      std::string l = log();
      int n = 0;
      for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
      if (n >= times) return true;
    }
    return false;
  }
  int count_in_log(const std::string& text) {
    std::string l = log();
    int n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  int web_port_ = 0;
  bool https_ = false;
  std::string web_extra_;
};

TEST_F(WebServe, ScriptFetchesItsPacketAndPostsItsReplies) {
  make_web_board();
  start_web();
  const auto packet = dir_.path() / "packet.qwk";
  Reply r = get(kSysop, "/packet", packet);
  ASSERT_EQ(r.status, 200) << r.headers;
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"ZELVIC.QWK\"");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(std::filesystem::file_size(packet)));
  EXPECT_NE(listing(packet).find("messages.dat"), std::string::npos);
  // Only when the response went out whole do the pointers move: the next packet has none of it.
  ASSERT_TRUE(log_shows("ZELVIC.QWK reached Sysop"));
  ASSERT_TRUE(log_shows("the door has ended for Sysop (web)"));
  r = get(kSysop, "/packet", packet);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(listing(packet).find("bulletin"), std::string::npos);
  EXPECT_LT(std::filesystem::file_size(packet), 2000u);

  Reply up = get(kSysop + " -T " + quoted(make_rep("ZELVIC", "Hello over HTTP.")), "/reply");
  EXPECT_EQ(up.status, 200) << up.body;
  EXPECT_NE(up.body.find("Email to SYSOP"), std::string::npos) << up.body;
  EXPECT_EQ(up.body.find("[S]et High pointers"), std::string::npos) << up.body;
  EXPECT_NE(mail().find("Hello over HTTP."), std::string::npos);
  // The same packet again posts nothing twice (the door's record of what it posted).
  up = get(kSysop + " -F rep=@" + quoted(make_rep("ZELVIC", "Hello over HTTP.")), "/reply");
  EXPECT_EQ(up.status, 200) << up.body;
  std::string m = mail();
  EXPECT_EQ(m.find("Hello over HTTP."), m.rfind("Hello over HTTP."));
}

TEST_F(WebServe, StoredChoicesAndTheQueryStringSayWhatAPacketCollects) {
  make_web_board();
  start_web();
  Reply saved = get(kJo + " -d email=1", "/settings");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find("YNNNN"), std::string::npos);
  const auto packet = dir_.path() / "packet.qwk";
  ASSERT_EQ(get(kJo + " -G -d confirm=1", "/packet", packet).status, 200);  // confirmed never: nothing moves
  EXPECT_EQ(listing(packet).find("newfiles.dat"), std::string::npos) << listing(packet);
  ASSERT_TRUE(log_shows("it waits for his confirmation"));
  // The board goes down with the packet unconfirmed (nothing moves); then the query string adds
  // the files for one packet.
  EXPECT_EQ(stop(), 0);
  start_web();
  ASSERT_EQ(get(kJo + " -G -d files=1", "/packet", packet).status, 200);
  EXPECT_NE(listing(packet).find("newfiles.dat"), std::string::npos) << listing(packet);
}

// The requests that must be refused, and what they must leave as it was.
TEST_F(WebServe, RequestsThatMustBeRefused) {
  make_web_board();
  set("login_delay_ms", "1");  // the failures here come one after the other
  set("receive_limit_mib", "1");
  start_web();
  const std::filesystem::path big = dir_.path() / "big.rep";
  ASSERT_EQ(shell("head -c 2100000 /dev/urandom > " + quoted(big)), 0);
  struct Case {
    const char* what;
    std::string args;
    std::string path;
    int status;
    std::string says;
  } cases[] = {
      {"no session and no password", "", "/packet", 401, "Log in first"},
      {"a wrong password", "-u 'Jo Caller:wrong'", "/packet", 401, "Wrong name or password."},
      {"a name that is no user's", "-u 'Nobody:pass word 2'", "/packet", 401, "Wrong name or password."},
      {"a reply packet of another board", kJo + " -T " + quoted(make_rep("OTHERBBS", "Not for this board.")), "/reply",
       422, ""},
      {"a body larger than the board takes", kJo + " -T " + quoted(big), "/reply", 413, "larger than the 1 MiB"},
      {"the same in chunks, without its length", kJo + " -H 'Transfer-Encoding: chunked' -T " + quoted(big), "/reply", 413,
       "larger than the 1 MiB"},
      {"a form from another site's page", kJo + " -H 'Origin: http://elsewhere.example' -F rep=@" +
                                                 quoted(make_rep("ZELVIC", "From elsewhere.")),
       "/reply", 403, "another site"},
      {"a browser's fetch from another site", kJo + " -H 'Sec-Fetch-Site: cross-site'", "/packet", 403, "another site"},
      {"a form without its session's token", "-X POST -d tag=X", "/areas", 401, ""},
      {"a confirmation without a packet", kJo + " -X POST", "/packet/received", 409, "No packet waits"},
      {"a reply request without a packet", kJo + " -X POST -d x=1", "/reply", 400, "Send the reply packet"},
      {"a page that is not there", kJo, "/secret", 404, ""},
  };
  for (const Case& c : cases) {
    Reply r = get(c.args, c.path);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.headers << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << c.what << ": " << r.body;
    if (c.status == 401) {
      EXPECT_NE(r.header("WWW-Authenticate").find("Basic"), std::string::npos) << c.what;
    }
  }
  std::string m = mail();
  EXPECT_EQ(m.find("Not for this board."), std::string::npos);
  EXPECT_EQ(m.find("From elsewhere."), std::string::npos);
  EXPECT_NE(log().find("login refused for \"Jo Caller\" from 127.0.0.1"), std::string::npos);
  EXPECT_EQ(log().find("wrong"), std::string::npos);  // never a password in the log

  // A user the sysop locked out is refused with his right password, until he is unlocked.
  ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " user lock " + quoted(board()) + " 'Jo Caller' >/dev/null"), 0);
  EXPECT_EQ(get(kJo, "/packet").status, 401);
  EXPECT_NE(log().find("web: Jo Caller is locked (zelvic-host user unlock); the login from 127.0.0.1"),
            std::string::npos);
  ASSERT_EQ(shell(std::string(ZELVIC_HOST) + " user unlock " + quoted(board()) + " 'Jo Caller' >/dev/null"), 0);

  // Each caller's packet holds his own mail only: the sysop's e-mail is not in Jo's.
  const auto jo = dir_.path() / "jo.qwk", sysop = dir_.path() / "sysop.qwk";
  ASSERT_EQ(get(kJo, "/packet", jo).status, 200);
  ASSERT_EQ(get(kSysop, "/packet", sysop).status, 200);
  EXPECT_EQ(shell("unzip -p " + quoted(jo) + " messages.dat | grep -q 'Your new board'"), 1);
  EXPECT_EQ(shell("unzip -p " + quoted(sysop) + " messages.dat | grep -q 'Your new board'"), 0);
}

TEST_F(WebServe, BrokenDownloadMovesNothingAndTheNextRequestGetsThePacketAgain) {
  make_web_board();
  // A bulletin that no socket buffer holds whole: the board cannot send it all to a caller who
  // stops reading.
  ASSERT_EQ(shell("head -c 24000000 /dev/urandom > " + quoted(board() / "door" / "bulletin.1")), 0);
  start_web();
  const std::string request = "GET /packet HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic U3lzb3A6c3lzb3A=\r\n\r\n";
  EXPECT_GT(cut_request(web_port_, request, 65536), 0u);
  ASSERT_TRUE(log_shows("the download of Sysop broke off"));
  EXPECT_EQ(log().find("ZELVIC.QWK reached"), std::string::npos);

  // The next request gets the same packet (the door made it once), now whole.
  const auto packet = dir_.path() / "packet.qwk";
  Reply r = get(kSysop, "/packet", packet);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_GT(std::filesystem::file_size(packet), 24000000u);
  EXPECT_NE(listing(packet).find("blt-"), std::string::npos) << listing(packet);
  EXPECT_EQ(count_in_log("packet zelvic.qwk made"), 1);
  ASSERT_TRUE(log_shows("the door has ended for Sysop (web)"));
  // Now the pointers have moved: the bulletin is read.
  r = get(kSysop, "/packet", packet);
  ASSERT_EQ(r.status, 200);
  EXPECT_LT(std::filesystem::file_size(packet), 100000u);
}

TEST_F(WebServe, UploadCutInTheMiddlePostsNothingAndLeavesNothing) {
  make_web_board();
  start_web();
  std::string rep = read_file(make_rep("ZELVIC", "Cut short."));
  const std::string request = "PUT /reply HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic U3lzb3A6c3lzb3A=\r\n"
                              "Content-Length: " + std::to_string(rep.size()) + "\r\n\r\n" + rep.substr(0, rep.size() / 2);
  cut_request(web_port_, request, 0);
  // The whole packet afterwards is posted: the board took the cut one for nothing.
  Reply r = get(kSysop + " -T " + quoted(make_rep("ZELVIC", "Sent whole.")), "/reply");
  EXPECT_EQ(r.status, 200) << r.body;
  std::string m = mail();
  EXPECT_EQ(m.find("Cut short."), std::string::npos);
  EXPECT_NE(m.find("Sent whole."), std::string::npos);
  EXPECT_EQ(count_in_log("taken from the caller's upload"), 1);
  ASSERT_TRUE(log_shows("the door has ended for Sysop (web)"));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(board() / "tmp" / "web", ec)) << ec.message();
}

TEST_F(WebServe, ReaderConfirmsThePacketItself) {
  make_web_board();
  start_web();
  const auto packet = dir_.path() / "packet.qwk";
  ASSERT_EQ(get(kSysop, "/packet?confirm=1", packet).status, 200);
  ASSERT_TRUE(log_shows("it waits for his confirmation"));
  // Until then another request sees the packet wait for him, and gets it again.
  EXPECT_EQ(get(kSysop + " -T " + quoted(make_rep("ZELVIC", "Meanwhile.")), "/reply").status, 409);
  Reply again = get(kSysop, "/packet", dir_.path() / "again.qwk");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(std::filesystem::file_size(packet), std::filesystem::file_size(dir_.path() / "again.qwk"));
  Reply ok = get(kSysop + " -X POST", "/packet/received");
  EXPECT_EQ(ok.status, 200) << ok.body;
  ASSERT_TRUE(log_shows("the door has ended for Sysop (web)"));
  ASSERT_EQ(get(kSysop, "/packet", packet).status, 200);
  EXPECT_LT(std::filesystem::file_size(packet), 2000u);
}

TEST_F(WebServe, BrowserSessionIsHttpOnlyStrictAndItsFormsCarryAToken) {
  make_web_board();
  start_web();
  const std::string jar = quoted(dir_.path() / "cookies");
  Reply login = get("-c " + jar + " -d 'name=Jo Caller' -d 'password=pass word 2'", "/login");
  ASSERT_EQ(login.status, 303) << login.body;
  std::string cookie = login.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;  // plain HTTP on loopback
  Reply home = get("-b " + jar, "/");
  ASSERT_NE(home.body.find("Logged in as <strong>Jo Caller</strong>"), std::string::npos) << home.body;
  size_t at = home.body.find("name=\"csrf\" value=\"");
  ASSERT_NE(at, std::string::npos);
  std::string csrf = home.body.substr(at + 19, 64);
  EXPECT_EQ(get("-b " + jar + " -X POST", "/logout").status, 403);
  EXPECT_EQ(get("-b " + jar + " -d csrf=" + std::string(64, '0'), "/logout").status, 403);
  // The session reaches his areas and his packet, never another caller's.
  Reply areas = get("-b " + jar, "/areas");
  EXPECT_EQ(areas.status, 200);
  EXPECT_EQ(get("-b " + jar, "/packet", dir_.path() / "p.qwk").status, 200);
  // A session ends once its caller's password is changed.
  const std::string other = quoted(dir_.path() / "other-cookies");
  ASSERT_EQ(get("-c " + other + " -d name=Sysop -d password=sysop", "/login").status, 303);
  ASSERT_EQ(shell("printf 'new one\\n' | " + std::string(ZELVIC_HOST) + " user password " + quoted(board()) +
                  " Sysop >/dev/null"), 0);
  EXPECT_NE(get("-b " + other, "/").body.find("id=\"login\""), std::string::npos);
  Reply out = get("-b " + jar + " -c " + jar + " -d csrf=" + csrf, "/logout");
  EXPECT_EQ(out.status, 303);
  EXPECT_NE(out.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_NE(get("-b 'zelvic_session=" + cookie.substr(15, 64) + "'", "/").body.find("Log in"), std::string::npos);
}

TEST_F(WebServe, FailedLoginsHoldTheNameOverTheWebAndOnTelnet) {
  make_web_board();
  set("login_delay_ms", "200000");  // longer than a telnet login may last: told at once
  start_web();
  EXPECT_EQ(get("-u 'Jo Caller:wrong'", "/packet").status, 401);
  Reply held = get(kJo, "/packet");
  EXPECT_EQ(held.status, 429) << held.body;
  EXPECT_FALSE(held.header("Retry-After").empty());
  // The telnet login shares the wait: the same name is held there too.
  auto c = call();
  ASSERT_TRUE(c->wait_for("Name: "));
  c->type("Jo Caller");
  ASSERT_TRUE(c->wait_for("Password: "));
  c->type("pass word 2");
  EXPECT_TRUE(c->wait_for("held back after failed tries"));
}

TEST_F(WebServe, EchoAreasAreSubscribedAndUnsubscribed) {
  make_web_board();
  start_web();
  Reply r = get(kSysop, "/areas");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("1\tZELVIC_CHAT\tsubscribed"), std::string::npos) << r.body;
  r = get(kSysop + " -d network=1 -d tag=ZELVIC_CHAT -d action=unsubscribe", "/areas");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("1\tZELVIC_CHAT\tunsubscribed"), std::string::npos) << r.body;
  std::string slots = shell_output(std::string(ZELVIC_HOST) + " areas " + quoted(board()) + " 1 --user Sysop");
  EXPECT_NE(slots.find("ZELVIC_CHAT"), std::string::npos);
  EXPECT_NE(slots.find("no"), std::string::npos) << slots;
  r = get(kJo + " -d network=1 -d tag=linux_talk -d action=subscribe", "/areas");
  EXPECT_NE(r.body.find("1\tLINUX_TALK\tsubscribed"), std::string::npos) << r.body;
}

// Callers over HTTP and telnet at once keep to one node each, and each packet has his own mail.
TEST_F(WebServe, CallersOverTheWebAndTelnetAtOnce) {
  make_web_board("nodes = 3");
  start_web();
  auto jo = call();
  ASSERT_TRUE(log_in(*jo, "Jo Caller", "pass word 2", false));
  // Jo is in the door on node 0: his web request finds him there.
  Reply r = get(kJo, "/packet");
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(r.body.find("You are in the Zelvic QWK door on node 0 already."), std::string::npos) << r.body;
  // His page starts no count run beside that door: it says where he is, and counts once he is out.
  const std::string jar = quoted(dir_.path() / "jo-cookies");
  ASSERT_EQ(get("-c " + jar + " -d 'name=Jo Caller' -d 'password=pass word 2'", "/login").status, 303);
  Reply page = get("-b " + jar, "/");
  EXPECT_NE(page.body.find("You are in the door on node 0; your next packet is counted once you are out."),
            std::string::npos) << page.body;
  // The sysop's downloads over the web run meanwhile, two at once (one waits for the other).
  const auto a = dir_.path() / "a.qwk", b = dir_.path() / "b.qwk";
  std::string both = "( curl -s -u 'Sysop:sysop' -o " + quoted(a) + " '" + url("/packet") + "' & curl -s -u 'Sysop:sysop' -o " +
                     quoted(b) + " '" + url("/packet") + "'; wait )";
  ASSERT_EQ(shell(both), 0);
  EXPECT_EQ(shell("unzip -p " + quoted(a) + " messages.dat | grep -q 'Your new board'") +
                shell("unzip -p " + quoted(b) + " messages.dat | grep -q 'Your new board'"),
            1);  // the one fetched first has the e-mail, the second (pointers moved) not
  jo->type("q");
  EXPECT_TRUE(jo->wait_for("Goodbye"));
  EXPECT_TRUE(log_shows("the door has ended for Jo Caller"));
  page = get("-b " + jar, "/");
  EXPECT_NE(page.body.find("In all: "), std::string::npos) << page.body;
  EXPECT_EQ(get(kJo, "/packet", dir_.path() / "jo.qwk").status, 200);
}

TEST_F(WebServe, HttpsWithTheBoardsCertificateAndSecureCookies) {
  make_web_board();
  std::filesystem::copy_file(fixture("cert.pem"), board() / "web-cert.pem");
  std::filesystem::copy_file(fixture("key.pem"), board() / "web-key.pem");
  web_extra_ = "cert = \"web-cert.pem\"\nkey = \"web-key.pem\"";
  https_ = true;
  start_web();
  EXPECT_NE(log().find("serving HTTPS on"), std::string::npos);
  const auto packet = dir_.path() / "packet.qwk";
  ASSERT_EQ(get(kSysop, "/packet", packet).status, 200);
  EXPECT_NE(listing(packet).find("messages.dat"), std::string::npos);
  Reply login = get("-d name=Sysop -d password=sysop", "/login");
  EXPECT_NE(login.header("Set-Cookie").find("; Secure"), std::string::npos) << login.headers;
}

TEST_F(WebServe, PlainHttpBeyondLoopbackIsRefused) {
  make_web_board();
  std::ofstream(board() / "board.toml", std::ios::app) << "\n[web]\nlisten = \"0.0.0.0:" << free_port() << "\"\n";
  std::string out = shell_output(std::string(ZELVIC_HOST) + " serve " + quoted(board()) + " --listen 127.0.0.1:" +
                                 std::to_string(free_port()) + " 2>&1; echo status $?");
  EXPECT_NE(out.find("not a loopback address"), std::string::npos) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
  // A certificate without its key is no setting either.
  std::ofstream(board() / "board.toml", std::ios::app) << "cert = \"cert.pem\"\n";
  out = shell_output(std::string(ZELVIC_HOST) + " serve " + quoted(board()) + " 2>&1; echo status $?");
  EXPECT_NE(out.find("[web] needs both cert and key"), std::string::npos) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
}

}  // namespace
}  // namespace serve_test
