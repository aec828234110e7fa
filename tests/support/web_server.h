// A real web server for the updater's tests: nginx on 127.0.0.1 at a free
// port, with a configuration of its own in a throw-away folder, started in
// the foreground and killed by its PID. It serves the folder www() at "/",
// and the same folder at:
//   /slow/    at most 64 KiB a second (limit_rate), to cut a download;
//   /moved/   through a permanent redirect to "/";
//   /broken/  with status 500.
// With TLS it speaks HTTPS with a certificate for 127.0.0.1 signed by a
// certificate authority made for the test (caFile()).
#pragma once

#include <sys/types.h>

#include <string>

class WebServer {
 public:
  explicit WebServer(bool tls = false);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Empty when the server runs; else why it does not.
  const std::string& problem() const { return problem_; }
  int port() const { return port_; }
  // scheme://127.0.0.1:PORT + path
  std::string url(const std::string& path = "/") const;
  const std::string& www() const { return www_; }
  const std::string& caFile() const { return caFile_; }
  // One line per request: "METHOD URI STATUS BYTES range=RANGE inm=IF-NONE-MATCH".
  std::string accessLog() const;
  void clearAccessLog() const;

 private:
  bool tls_;
  std::string dir_, www_, caFile_, problem_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 where a socket listens and never answers: connections
// complete (the kernel's backlog takes them) and then nothing comes.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int closedPort();
