#pragma once

// A private network and mount namespace for a test that must reach a peer the way the product does:
// on its real host name and port (443), trusting the system's certificate store. The calling thread,
// and every thread it starts afterwards, sees only its own loopback, and a hosts file and system
// trust store of the test's choosing, so the product needs no test switch. Root only.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace velkor_test {

inline constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

struct PrivateNetwork {
  // Names the hosts file resolves, to their addresses ("127.0.0.1").
  std::vector<std::pair<std::string, std::string>> hosts;
  // Replaces the system trust store (PEM), when set.
  std::optional<std::filesystem::path> trust_store;
  // An empty X socket folder (/tmp/.X11-unix) of its own: an X server started afterwards keeps its
  // socket there, where another server on the machine, starting or ending, cannot unlink it (made at
  // the process's first such entry, kept by its later ones). Every
  // such server is display :0, so it gets a compiled-keymap folder of its own too (kXkbOutputFolder):
  // the server writes its keyboard there under its display number, and two servers writing one file
  // at once make one of them fail to start.
  bool own_x11_sockets = false;
};

// Where the X server writes the keymaps it compiles (server-<display>.xkm).
inline constexpr const char* kXkbOutputFolder = "/var/lib/xkb";

namespace private_network_detail {
// The files this process's last entry bound. A second entry starts from a copy of the first one's
// namespace, whose hosts file and trust store may be gone with that test's scratch folder (a mount
// over a removed file cannot be mounted over again), so it takes those binds down first.
inline std::vector<std::string>& bound() {
  static std::vector<std::string> paths;
  return paths;
}
// Whether an entry of this process made the X folders its own. They are made once and kept by every
// later entry: the process's X server (Xvfb::ensure starts one per process) stays reachable through its
// socket there, whichever private network the process is in.
inline bool& own_x_folders() {
  static bool made = false;
  return made;
}
}  // namespace private_network_detail

// Why a private network was not entered.
struct NetworkRefusal {
  // The process is not root, so the machine gives it none. A refusal to root is a fault of the
  // machine's set-up or of the test.
  bool out_of_reach = false;
  // What failed, with the system's error.
  std::string cause;
};

// Call it before the test starts the threads that must live inside (servers, task pools).
inline std::expected<void, NetworkRefusal> enter_private_network(const PrivateNetwork& network,
                                                                 const TempDir& scratch) {
  auto failed = [](const std::string& what) {
    return std::unexpected(NetworkRefusal{false, what + ": " + std::strerror(errno)});
  };
  if (::geteuid() != 0) {
    return std::unexpected(NetworkRefusal{true, "a private network namespace needs root"});
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return failed("unshare");
  }
  // Nothing mounted from here on reaches the rest of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("make mounts private");
  }
  auto& bound = private_network_detail::bound();
  for (auto path = bound.rbegin(); path != bound.rend(); ++path) {
    if (::umount2(path->c_str(), MNT_DETACH) != 0) {
      return failed("take down " + *path + " of the process's earlier private network");
    }
  }
  bound.clear();
  const auto bind = [&](const std::filesystem::path& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
    bound.push_back(target);
    return true;
  };
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    return failed("socket");
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(sock, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
  ::close(sock);
  if (!up) {
    return failed("bring the loopback up");
  }
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [name, address] : network.hosts) {
    hosts += address + " " + name + "\n";
  }
  const auto hosts_file = scratch.write("hosts", hosts);
  if (!bind(hosts_file, "/etc/hosts")) {
    return failed("bind the hosts file");
  }
  if (network.trust_store && !bind(*network.trust_store, kSystemTrustStore)) {
    return failed("bind the trust store");
  }
  if (network.own_x11_sockets && !private_network_detail::own_x_folders()) {
    std::error_code ignored;
    std::filesystem::create_directories("/tmp/.X11-unix", ignored);
    if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
      return failed("mount a private X socket folder");
    }
    std::filesystem::create_directories(kXkbOutputFolder, ignored);
    if (::mount("tmpfs", kXkbOutputFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      return failed("mount a private compiled-keymap folder");
    }
    private_network_detail::own_x_folders() = true;
  }
  return {};
}

}  // namespace velkor_test
