/*
 * Runs a private redis-server on a loopback port that the kernel picks, and drives it through
 * redis-cli. Start finds a free port, launches the server in the background with the shared Start
 * helper, and polls until the port accepts a connection or the process ends. Stop and Kill signal
 * the process by pid_, reap it, and reset pid_ to -1, so repeated calls and the destructor do
 * nothing. SilentListener holds a non-blocking listening socket that never answers;
 * TakeConnections counts the connections made to it and closes them.
 */
#include "support/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vrtest {

namespace {

// A loopback socket bound to port 0 (the kernel's choice).
int BoundSocket(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding with sin_port 0 lets the kernel choose the port, and getsockname reads back the one it
  // chose, e.g. 0 in and 40123 out.
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

bool Answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A refused connect means nothing listens there yet; the socket is closed either way, so each
  // probe holds no descriptor afterwards.
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool OnPath(const std::string &name) {
  const char *path = getenv("PATH");
  std::string list = std::string(path ? path : "") + ":/usr/bin:/usr/sbin";
  for (size_t start = 0, end; start <= list.size(); start = end + 1) {
    end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (access((list.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

int FreeLoopbackPort() {
  int port = 0;
  int fd = BoundSocket(&port);
  if (fd < 0) return 0;
  // Closing the socket frees the port again, so it is free only at this moment; Start retries when
  // something else takes it first.
  close(fd);
  return port;
}

bool RedisServer::Start(const std::string &directory, const std::string &password, std::string *error) {
  if (!OnPath("redis-server") || !OnPath("redis-cli")) {
    *error = "redis-server and redis-cli are needed (apt-get install redis-server; scripts/dev test installs it)";
    return false;
  }
  password_ = password;
  // A port taken between the look and the start: another one.
  for (int attempt = 0; attempt < 5; attempt++) {
    port_ = FreeLoopbackPort();
    std::vector<std::string> argv = {"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                     "--save", "", "--appendonly", "no", "--dir", directory};
    if (!password.empty()) argv.insert(argv.end(), {"--requirepass", password});
    Started started = vrtest::Start(argv, directory, {}, directory + "/redis-" + std::to_string(attempt));
    pid_ = started.pid;
    // A pid of -1 means the fork failed, and no further attempt is made.
    if (pid_ <= 0) break;
    // Waits up to 20 s for the port to answer or the process to end; success also needs the
    // process still alive, so a server that exited (for example, because the port was taken) falls
    // through to Stop and a new port.
    if (WaitFor([this] { return Answers(port_) || ProcessEnded(pid_); }, 20) && !ProcessEnded(pid_)) return true;
    // Reaps the failed attempt and sets pid_ to -1 before the next try.
    Stop();
  }
  *error = "redis-server did not start (see " + directory + "/redis-*.err)";
  return false;
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // one a test stopped
  // SIGTERM gets 10 s before SIGKILL; the waitpid loop then reaps the child whichever signal ended
  // it, retrying when interrupted.
  if (!WaitFor([this] { return ProcessEnded(pid_); }, 10)) kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void RedisServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string RedisServer::Url(bool with_password) const {
  return "redis://" + (with_password && !password_.empty() ? ":" + password_ + "@" : std::string()) +
         "127.0.0.1:" + std::to_string(port_);
}

RunResult RedisServer::Cli(const std::vector<std::string> &args) const {
  std::vector<std::string> argv = {"redis-cli", "-p", std::to_string(port_)};
  // --no-auth-warning keeps redis-cli's warning about -a out of the captured output.
  if (!password_.empty()) argv.insert(argv.end(), {"-a", password_, "--no-auth-warning"});
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

SilentListener::SilentListener() {
  fd_ = BoundSocket(&port_);
  // A failed listen leaves fd_ at -1; accept4 then fails at once and TakeConnections returns 0.
  if (fd_ >= 0 && listen(fd_, 16) != 0) {
    close(fd_);
    fd_ = -1;
  }
  // Non-blocking, so the accept loop in TakeConnections stops when the queue is empty instead of
  // waiting.
  if (fd_ >= 0) fcntl(fd_, F_SETFL, O_NONBLOCK);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

int SilentListener::TakeConnections() {
  int count = 0;
  // Each pending connection is accepted, closed at once and counted; the first failure, such as
  // EAGAIN on an empty queue, ends the loop.
  for (int fd; (fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; count++) close(fd);
  return count;
}

}  // namespace vrtest
