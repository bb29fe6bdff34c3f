#pragma once

// The desktop's default handler, stood in for: an `xdg-open` first on PATH that notes each address it
// is handed. A lingering one then stays running, as some handlers do while the browser runs, until the
// test releases it, so a test can tell whether anybody waited for the handler to end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "eventually.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace velkor_test {

class BrowserStandIn {
 public:
  enum class Handler { returns, lingers };

  explicit BrowserStandIn(Handler handler = Handler::returns) : path_("PATH", folder_.path().string()) {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"${0%/*}/opened\"\n";
    if (handler == Handler::lingers) {
      if (::mkfifo((folder_ / "gate").c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo");
      }
      // Opening the gate blocks until the test opens it for writing; its closing lets the handler end.
      script += "/bin/cat \"${0%/*}/gate\" > /dev/null\n";
    }
    script += "printf '%s\\n' \"$1\" >> \"${0%/*}/ended\"\n";
    const auto file = folder_.write("xdg-open", script);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  ~BrowserStandIn() {
    // No handler outlives the test, not even one that had not reached its gate yet.
    (void)eventually(
        [this] {
          release();
          return ended() >= opened_count();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
  }
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  // The addresses handed over so far, one a line.
  std::string opened() const { return read_file(folder_ / "opened"); }
  std::size_t opened_count() const { return lines("opened"); }
  // Handlers that have ended.
  std::size_t ended() const { return lines("ended"); }
  // Waits (with a deadline) until `count` addresses were handed over.
  bool wait_opened(std::size_t count = 1) const {
    return eventually([&] { return opened_count() >= count; }, std::chrono::seconds(30),
                      std::chrono::milliseconds(10));
  }
  // Lets every lingering handler that waits at its gate end.
  void release() const {
    const int gate = ::open((folder_ / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (gate >= 0) {
      ::close(gate);
    }
  }

 private:
  std::size_t lines(const char* name) const {
    const auto text = read_file(folder_ / name);
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
  }

  TempDir folder_;
  ScopedEnv path_;
};

}  // namespace velkor_test
