// An HTTP client for the web server's tests: curl, run as a caller's script would run it, and a
// raw socket for requests that break off.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/telnet_caller.h"

namespace serve_test {

struct Reply {
  int status = 0;
  std::string headers;  // as they came, lower-cased names kept as sent
  std::string body;
  std::string header(const std::string& name) const {
    std::string lower_headers = headers, lower_name = name + ":";
    for (char& c : lower_headers) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lower_name) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower_headers.find("\n" + lower_name);
    if (at == std::string::npos) return {};
    size_t b = at + 1 + lower_name.size(), e = headers.find('\r', b);
    std::string v = headers.substr(b, e - b);
    return v.substr(v.find_first_not_of(' '));
  }
};

// curl with `args` (already quoted for the shell) against `url`; the body is kept in `body_file`
// when given (a packet), else in the reply.
inline Reply curl(const std::filesystem::path& work, const std::string& args, const std::string& url,
                  const std::filesystem::path& body_file = {}) {
  static int n = 0;
  const std::filesystem::path headers = work / ("headers." + std::to_string(++n));
  const std::filesystem::path body = body_file.empty() ? work / ("body." + std::to_string(n)) : body_file;
  const std::string command = "curl -s -S --max-time 60 -o " + quoted(body) + " -D " + quoted(headers) +
                              " -w '%{http_code}' " + args + " '" + url + "'";
  Reply r;
  if (FILE* p = popen(command.c_str(), "r")) {
    char code[16] = {};
    size_t got = fread(code, 1, sizeof code - 1, p);
    pclose(p);
    r.status = std::atoi(std::string(code, got).c_str());
  }
  r.headers = "\n" + read_file(headers);
  if (body_file.empty()) r.body = read_file(body);
  return r;
}

// Sends `request` on a fresh connection, reads `keep` bytes of the answer (headers and all) and
// drops the connection: a download that breaks off.  The socket's receive buffer is small, so
// that the board cannot have written the whole packet into it.
inline size_t cut_request(int port, const std::string& request, size_t keep) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return 0;
  }
  [[maybe_unused]] ssize_t w = write(fd, request.data(), request.size());
  size_t got = 0;
  char buf[4096];
  while (got < keep) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got += size_t(r);
  }
  // A reset, not a polite end: what the board still sends has nowhere to go.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
  return got;
}

}  // namespace serve_test
