#pragma once
// A redis-server of a test's own on a free loopback port, started in a
// directory of the test and stopped by its pid. A missing redis-server is
// an error of the test (scripts/dev test installs it), never a skip.

#include <string>
#include <vector>

#include "support/test_support.h"

namespace vrtest {

class RedisServer {
 public:
  RedisServer() = default;
  ~RedisServer() { Stop(); }
  RedisServer(const RedisServer &) = delete;
  RedisServer &operator=(const RedisServer &) = delete;

  // Starts the server with its files in `directory`, requiring `password`
  // when it is not empty, and waits until it answers; false with *error.
  bool Start(const std::string &directory, const std::string &password, std::string *error);
  // Ends it (SIGTERM, then SIGKILL) and reaps it; nothing when not running.
  void Stop();
  // Ends it at once (SIGKILL), as a server that dies does.
  void Kill();

  int port() const { return port_; }
  int pid() const { return pid_; }
  // redis://[:password@]127.0.0.1:<port>
  std::string Url(bool with_password = true) const;
  // redis-cli on the server (with the password); its output.
  RunResult Cli(const std::vector<std::string> &args) const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string password_;
};

// A TCP port on 127.0.0.1 that nothing listens on just now; 0 when none.
int FreeLoopbackPort();

// A socket listening on 127.0.0.1 that never accepts or answers; closed
// when it goes away.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener &) = delete;
  SilentListener &operator=(const SilentListener &) = delete;
  int port() const { return port_; }
  // The connections made to it so far (each taken off its queue).
  int TakeConnections();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vrtest
