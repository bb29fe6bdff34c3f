// The socket line reader. The first byte picks the length cap, the second the read buffer size and
// whether a deadline is set; the rest is what the peer sends before closing. The lines read must be
// exactly the model's: split at "\n", one "\r" before it dropped, a final line without "\n" kept
// whole, a line past the cap refused as too long and never returned, then the end of the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "support/socket.hpp"

namespace {

namespace sock = support::socket;

struct Expected {
  std::optional<std::string> line;  // none: refused as too long
};

// What the reader must return for the next line of `rest`, and the bytes that line takes; none at the
// end of the stream.
std::optional<std::pair<Expected, std::size_t>> next_line(std::string_view rest, std::size_t cap) {
  if (rest.empty()) {
    return std::nullopt;
  }
  const auto newline = rest.find('\n');
  if (newline == std::string_view::npos) {
    if (rest.size() > cap) {
      return std::pair{Expected{}, rest.size()};
    }
    return std::pair{Expected{std::string(rest)}, rest.size()};
  }
  if (newline > cap) {
    return std::pair{Expected{}, newline + 1};
  }
  std::string line(rest.substr(0, newline));
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return std::pair{Expected{std::move(line)}, newline + 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t cap = data[0];
  const std::size_t buffer = 1 + (data[1] & 0x3f);
  const bool with_deadline = (data[1] & 0x40) != 0;
  const std::string_view sent = fuzz::text_of(data + 2, size - 2);

  int fds[2];
  fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair opens");
  sock::Stream peer(fds[0]);
  sock::Stream ours(fds[1]);
  fuzz::check(peer.write_all(sent).has_value(), "the peer's bytes fit the socket buffer");
  peer.close();

  sock::LineReader reader(ours.fd(), buffer);
  std::string_view rest = sent;
  for (;;) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (with_deadline) {
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    }
    auto line = reader.read_line(cap, deadline);
    const auto expected = next_line(rest, cap);
    if (!expected) {
      fuzz::check(!line && line.error().kind == sock::LineErrorKind::end_of_stream, "the stream ends after the last line");
      return 0;
    }
    if (!expected->first.line) {
      fuzz::check(!line && line.error().kind == sock::LineErrorKind::too_long, "a line past the cap is refused");
      return 0;
    }
    fuzz::check(line.has_value() && line->size() <= cap, "a line returned is within the cap");
    fuzz::check(*line == *expected->first.line, "the line read is the line sent");
    fuzz::accepted();
    rest.remove_prefix(expected->second);
  }
}
