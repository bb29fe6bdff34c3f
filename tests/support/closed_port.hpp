#pragma once

// A loopback TCP port that refuses every connection for as long as this object lives: the socket is
// bound but never listens, so nothing else can take the port and a connect gets ECONNREFUSED.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkor_test {

class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~ClosedLoopbackPort() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  // 0 when no port could be reserved.
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace velkor_test
