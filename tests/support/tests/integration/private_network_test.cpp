// The private network of the loopback tests, entered the way those tests enter it: in processes side by
// side, and more than once in one process (a test program run whole).

#include "private_network.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "loopback_company.hpp"
#include "read_fd.hpp"
#include "temp_dir.hpp"
#include "xvfb.hpp"

namespace velkor_test {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process (this one has no other thread) and answers what it reported: empty
// when it did all it should. `body` may write to `ready` to tell the parent it is under way.
struct Child {
  pid_t pid = -1;
  int report = -1;  // the child's report, read to its end once the child is done
  int ready = -1;   // a byte here: the child is under way
  int release = -1; // closed by the parent: the child may end

  static Child start(const std::function<std::string(int ready, int release)>& body) {
    int report_pipe[2];
    int ready_pipe[2];
    int release_pipe[2];
    if (::pipe(report_pipe) != 0 || ::pipe(ready_pipe) != 0 || ::pipe(release_pipe) != 0) {
      return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report_pipe[0]);
      ::close(ready_pipe[0]);
      ::close(release_pipe[1]);
      const std::string problem = body(ready_pipe[1], release_pipe[0]);
      (void)!::write(report_pipe[1], problem.data(), problem.size());
      ::_exit(problem.empty() ? 0 : 1);
    }
    ::close(report_pipe[1]);
    ::close(ready_pipe[1]);
    ::close(release_pipe[0]);
    return {pid, report_pipe[0], ready_pipe[0], release_pipe[1]};
  }

  // Whether the child said it is under way (false: it ended first).
  bool under_way() const {
    char byte = 0;
    return ::read(ready, &byte, 1) == 1;
  }

  // Lets the child end and answers its report ("ended abnormally" when it reported nothing and failed).
  std::string finish() {
    ::close(release);
    std::string problem = read_to_end(report);
    ::close(report);
    ::close(ready);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      problem = "the child ended abnormally (status " + std::to_string(status) + ")";
    }
    return problem;
  }
};

void wait_for_release(int release) {
  char byte = 0;
  while (::read(release, &byte, 1) > 0) {
  }
}

bool can_enter() {
  return ::geteuid() == 0;
}

const PrivateNetwork kWithXSockets{.hosts = {{"company.test", "127.0.0.1"}}, .own_x11_sockets = true};

// Every X server of a private network is display :0. One of them holds the name its keymap is compiled
// to; another starts all the same, in a network of its own beside it.
TEST(PrivateNetwork, XServersOfTwoPrivateNetworksStartSideBySide) {
  if (!can_enter()) {
    GTEST_SKIP() << "a private network needs root";
  }
  if (!fs::exists("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  TempDir holder_scratch("pn-hold");
  TempDir starter_scratch("pn-start");
  Child holder = Child::start([&](int ready, int release) -> std::string {
    auto entered = enter_private_network(kWithXSockets, holder_scratch);
    if (!entered) {
      return entered.error().cause;
    }
    // Only ever inside a folder of this network's own: the machine's X servers compile there too.
    struct stat folder {};
    struct stat above {};
    if (::stat(kXkbOutputFolder, &folder) != 0 ||
        ::stat(fs::path(kXkbOutputFolder).parent_path().c_str(), &above) != 0) {
      return std::string("cannot read ") + kXkbOutputFolder;
    }
    if (folder.st_dev == above.st_dev) {
      return std::string(kXkbOutputFolder) + " is the machine's own, shared with every private network";
    }
    const fs::path held = fs::path(kXkbOutputFolder) / "server-0.xkm";
    if (!fs::create_directory(held)) {
      return "cannot hold " + held.string();
    }
    (void)!::write(ready, "r", 1);
    wait_for_release(release);
    fs::remove(held);
    return {};
  });
  if (!holder.under_way()) {
    FAIL() << holder.finish();
  }
  Child starter = Child::start([&](int, int) -> std::string {
    auto entered = enter_private_network(kWithXSockets, starter_scratch);
    if (!entered) {
      return entered.error().cause;
    }
    return Xvfb::ensure() ? "" : "the X server did not start beside the other private network's";
  });
  EXPECT_EQ(starter.finish(), "");
  EXPECT_EQ(holder.finish(), "");
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether a client reaches the X server of `display` (":N") through its socket file.
bool reaches_x_server(const std::string& display) {
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool reached =
      sock >= 0 && ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (sock >= 0) {
    ::close(sock);
  }
  return reached;
}

// A test program run whole enters a private network once per test, each time with a scratch folder of
// its own, the last one's already removed; the X server the process started in its first network
// serves it in the next.
TEST(PrivateNetwork, ASecondEntryInOneProcessResolvesItsOwnHostsAndKeepsItsXServer) {
  if (!can_enter()) {
    GTEST_SKIP() << "a private network needs root";
  }
  if (!fs::exists("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  Child child = Child::start([](int, int) -> std::string {
    // Enters a network whose hosts file names <name>.test and whose trust store reads "# <name>".
    const auto enter = [](const TempDir& scratch, const std::string& name) -> std::string {
      PrivateNetwork network = kWithXSockets;
      network.hosts = {{name + ".test", "127.0.0.1"}};
      network.trust_store = scratch.write("trust.pem", "# " + name + "\n");
      auto entered = enter_private_network(network, scratch);
      return entered ? "" : name + " entry: " + entered.error().cause;
    };
    std::optional<std::string> display;
    {
      TempDir first("pn-first");
      if (auto problem = enter(first, "first"); !problem.empty()) {
        return problem;
      }
      display = Xvfb::ensure();
      if (!display) {
        return "the X server did not start in the first network";
      }
    }
    TempDir second("pn-second");
    if (auto problem = enter(second, "second"); !problem.empty()) {
      return problem;
    }
    const std::string hosts = read_text("/etc/hosts");
    if (hosts.find("second.test") == std::string::npos || hosts.find("first.test") != std::string::npos) {
      return "the hosts file reads:\n" + hosts;
    }
    const std::string store = read_text(kSystemTrustStore);
    if (store != "# second\n") {
      return "the trust store reads:\n" + store;
    }
    if (!reaches_x_server(*display)) {
      return "the X server of the first network is out of reach in the second";
    }
    return {};
  });
  EXPECT_EQ(child.finish(), "");
}

// A root process that the machine refuses the namespaces (here: one without its capabilities, as in a
// container that withholds them) could be given them: the loopback company fails its test and names
// the cause, never skips it.
TEST(PrivateNetwork, ALoopbackCompanyRefusedItsNetworkFailsItsTestWithTheCause) {
  if (!can_enter()) {
    GTEST_SKIP() << "only root can give its capabilities away";
  }
  Child child = Child::start([](int, int) -> std::string {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0) {
      return std::string("capset: ") + std::strerror(errno);
    }
    testing::TestPartResultArray results;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      TempDir scratch("pn-refused");
      LoopbackCompany company;
      if (company.enter(scratch)) {
        return "entered without the capabilities";
      }
    }
    std::string seen;
    for (int i = 0; i < results.size(); ++i) {
      const auto& result = results.GetTestPartResult(i);
      if (result.fatally_failed() &&
          std::string(result.message()).find(std::string("unshare: ") + std::strerror(EPERM)) !=
              std::string::npos) {
        return {};
      }
      seen += std::string(result.skipped() ? "skipped: " : "failed: ") + result.message() + "\n";
    }
    return "no failure naming the refused unshare; reported:\n" + seen;
  });
  EXPECT_EQ(child.finish(), "");
}

}  // namespace
}  // namespace velkor_test
