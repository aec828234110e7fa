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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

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

// A server on 127.0.0.1, served by a thread of the test, that answers every
// request with "200 OK" and a body that comes slowly: burst bytes at once,
// then drip bytes every intervalMs milliseconds (none when drip is 0) until
// bodySize bytes are sent; with bodySize 0 the body announced is 1 MiB and
// never ends. One connection at a time.
struct Pace {
  size_t burst = 0;
  size_t drip = 0;
  unsigned intervalMs = 1000;
  uint64_t bodySize = 0;
};

class SlowServer {
 public:
  explicit SlowServer(Pace pace);
  ~SlowServer();
  SlowServer(const SlowServer&) = delete;
  SlowServer& operator=(const SlowServer&) = delete;
  int port() const { return port_; }
  // http://127.0.0.1:PORT + path
  std::string url(const std::string& path = "/") const;

 private:
  void serve();
  void answer(int client);

  Pace pace_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
