/*
 * Starts test servers on 127.0.0.1. WebServer writes an nginx configuration into a fresh temporary
 * folder, forks and execs nginx in the foreground, and polls the port until nginx accepts or the
 * child exits, trying up to five fresh ports. SilentServer binds and listens but never accepts, so
 * connects succeed through the backlog and then stall. SlowServer runs a background thread that
 * takes one client at a time, reads up to the blank line that ends the request headers, and sends
 * a body paced by its Pace. Its destructor sets the atomic stop_ before joining, and both of its
 * loops test stop_ after each poll wait.
 */
#include "support/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// A port the kernel gives out now; nginx binds it right after.
int freePort() {
  // Binding to port 0 makes the kernel pick an unused port, and getsockname reads it back. The
  // socket is closed before returning, so the port is free but not reserved, and another process
  // could take it before nginx binds. The constructor's retry loop handles that case. Returns 0
  // when bind or getsockname fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// A plain connect to the loopback port, true once something listens there. Each call opens and
// closes its own socket, so the constructor can call it repeatedly while polling.
bool accepting(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// std::system runs the command through the shell; only an exit status of 0 counts, so a missing
// program or any failing step gives false.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The test's certificate authority and a certificate for 127.0.0.1, made
// once per process with the openssl program.
bool makeCertificates(const std::string& dir) {
  const std::string q = "'" + dir + "'";
  return run("cd " + q +
             " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
             " -subj /CN=updater-test-ca -keyout ca.key -out ca.pem >/dev/null 2>&1"
             " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
             " -subj /CN=127.0.0.1 -keyout server.key -out server.csr >/dev/null 2>&1"
             " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
             " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
             " -extfile san.ext -out server.pem >/dev/null 2>&1");
}

}  // namespace

// The setup order is the folder with its www and tmp subfolders, then the certificates when tls is
// set, then the nginx start loop. On any failure problem_ is set and pid_ stays -1, so the
// destructor removes the folder but kills nothing.
WebServer::WebServer(bool tls) : tls_(tls) {
  char pattern[] = "/tmp/www-XXXXXX";
  dir_ = mkdtemp(pattern);
  www_ = dir_ + "/www";
  fs::create_directories(www_);
  fs::create_directories(dir_ + "/tmp");
  std::string ssl;
  if (tls) {
    if (!makeCertificates(dir_)) {
      problem_ = "the openssl program could not make the test certificates";
      return;
    }
    caFile_ = dir_ + "/ca.pem";
    ssl = " ssl;\n    ssl_certificate " + dir_ + "/server.pem;\n    ssl_certificate_key " + dir_ + "/server.key";
  }
  // Each attempt takes a new port from freePort; the loop stops early once a start sets pid_.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = freePort();
    std::ostringstream conf;
    // daemon off and master_process off keep nginx as the one forked process, so pid is the server
    // itself and SIGKILL stops it. The pid file, logs and temp paths all point into dir_, and
    // /slow/ serves the same files as / through alias.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log;\nevents { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format test '$request_method $request_uri $status $body_bytes_sent "
            "range=$http_range inm=$http_if_none_match';\n"
         << "  access_log " << dir_ << "/access.log test;\n"
         << "  client_body_temp_path " << dir_ << "/tmp;\n  proxy_temp_path " << dir_ << "/tmp;\n"
         << "  fastcgi_temp_path " << dir_ << "/tmp;\n  uwsgi_temp_path " << dir_ << "/tmp;\n"
         << "  scgi_temp_path " << dir_ << "/tmp;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ssl << ";\n"
         << "    root " << www_ << ";\n"
         << "    location /slow/ { alias " << www_ << "/; limit_rate 64k; }\n"
         << "    location /moved/ { rewrite ^/moved/(.*)$ /$1 permanent; }\n"
         << "    location /broken/ { return 500; }\n"
         << "  }\n}\n";
    writeFile(dir_ + "/nginx.conf", conf.str());
    pid_t pid = fork();
    if (pid < 0) break;  // never kill(-1): that is every process
    // In the child, stdin, stdout and stderr go to /dev/null so nginx output does not mix with the
    // test's output. _exit(127) runs only when execlp fails, and it skips the atexit handlers and
    // stream buffers copied from the parent.
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("nginx", "nginx", "-c", (dir_ + "/nginx.conf").c_str(), "-p", dir_.c_str(), "-e",
             (dir_ + "/error.log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bool exited = false;
    // Polls up to 500 times at 10 ms, about five seconds. It first checks whether the child
    // exited, then whether the port accepts.
    for (int wait = 0; wait < 500; ++wait) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;  // it stopped (the port was taken): its number is free again
        break;
      }
      if (accepting(port_)) {
        pid_ = pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that neither exited nor accepted in time is killed and reaped, so it cannot hold the
    // port during the next attempt.
    if (pid_ < 0 && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Every attempt logs to the same error.log, so problem_ carries what nginx wrote across all
  // attempts.
  if (pid_ < 0) problem_ = "nginx did not start: " + readFile(dir_ + "/error.log");
}

// pid_ is positive only after a start that was seen accepting. The child is reaped after the kill
// so no zombie remains. The error_code overload of remove_all does not throw, which keeps the
// destructor from throwing.
WebServer::~WebServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string WebServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string WebServer::accessLog() const { return readFile(dir_ + "/access.log"); }

void WebServer::clearAccessLog() const {
  // nginx appends to the file it opened: emptying it keeps that file.
  fs::resize_file(dir_ + "/access.log", 0);
}

namespace {

// A socket listening on a port of 127.0.0.1 the system picks; port is left
// as it was when none could be had.
int listenOnLoopback(int& port) {
  // SOCK_CLOEXEC keeps this socket out of exec'd children such as nginx. Because of listen, the
  // kernel completes pending connections without any accept, and SilentServer relies on that. The
  // fd is returned even when bind or listen failed, and the caller closes it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// The socket stays open and unaccepted, so clients connect and then wait until the destructor
// closes it.
SilentServer::SilentServer() { fd_ = listenOnLoopback(port_); }

SilentServer::~SilentServer() {
  if (fd_ >= 0) close(fd_);
}

// The socket that held this port is already closed, so connects are refused unless another process
// has taken the port meanwhile.
int closedPort() { return freePort(); }

namespace {

// The Content-Length sent when Pace.bodySize is 0.
constexpr uint64_t kEndlessBody = 1 << 20;
// The poll timeout for the listening and the client sockets. It bounds how long a loop goes
// without testing stop_.
constexpr int kPollMs = 20;

// Waits up to ms for fd to be readable; false on a timeout.
bool readable(int fd, int ms) {
  // poll also reports POLLHUP and POLLERR, so true can mean the peer closed. answer then sees this
  // as a recv result of 0 or less.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

}  // namespace

// The thread starts only after fd_ and port_ are set, because serve uses fd_ from its first
// iteration.
SlowServer::SlowServer(Pace pace) : pace_(pace) {
  fd_ = listenOnLoopback(port_);
  thread_ = std::thread([this] { serve(); });
}

// stop_ must be set before join, or serve never returns. The listening socket is closed only after
// the thread no longer uses it.
SlowServer::~SlowServer() {
  stop_ = true;
  thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::string SlowServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Clients are handled one after another on this thread; a second connection waits in the backlog
// until the first is answered and closed.
void SlowServer::serve() {
  while (!stop_) {
    if (!readable(fd_, kPollMs)) continue;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

// Example: with burst 1000, drip 100, intervalMs 50 and bodySize 1500, the burst sends 1000 bytes
// and the first drip goes at once, because next starts at now. Four more drips follow, 50 ms
// apart, reaching 1500. A tick that comes late is caught up, since next advances by fixed steps
// rather than from the time of sending.
void SlowServer::answer(int client) {
  // The request, up to its blank line.
  std::string request;
  char buffer[4096];
  while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
    if (!readable(client, kPollMs)) continue;
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    // A client that closes or errors before finishing its headers gets no reply.
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  const uint64_t body = pace_.bodySize == 0 ? kEndlessBody : pace_.bodySize;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) +
                           "\r\nConnection: close\r\n\r\n";
  auto sendBytes = [&](const std::string& bytes) {
    // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE in
    // the test process. A short send also counts as failure.
    return send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  // The burst is capped at body, so no more than Content-Length bytes are ever sent.
  uint64_t sent = std::min<uint64_t>(pace_.burst, body);
  if (!sendBytes(head) || !sendBytes(std::string(sent, 'x'))) return;
  auto next = std::chrono::steady_clock::now();
  while (!stop_ && sent < body) {
    // The client gone: its end of the connection reads as closed.
    if (readable(client, kPollMs) && recv(client, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return;
    // With drip 0 the loop only watches for the client leaving or stop_, holding the connection
    // open on a partial body.
    if (pace_.drip == 0 || std::chrono::steady_clock::now() < next) continue;
    next += std::chrono::milliseconds(pace_.intervalMs);
    // The last drip is cut to the remainder, so the total is exactly body bytes.
    size_t n = static_cast<size_t>(std::min<uint64_t>(pace_.drip, body - sent));
    if (!sendBytes(std::string(n, 'x'))) return;
    sent += n;
  }
}
