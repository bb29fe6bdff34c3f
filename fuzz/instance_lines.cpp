// The single-instance hand-over line, gathered from a launch's bytes as they come. The first byte is
// the line's cap, the second the size of the pieces the bytes come in (0: all at once), the rest the
// stream. Whatever the pieces, the line is the stream's first line, without its "\n" and one "\r"
// before it, never over the cap, and gathered only once it is whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t cap = data[0];
  const std::size_t piece = data[1] == 0 ? size : data[1];
  const auto stream = fuzz::text_of(data + 2, size - 2);
  const auto newline = stream.find('\n');
  std::string expected(stream.substr(0, newline));
  if (newline != std::string_view::npos && !expected.empty() && expected.back() == '\r') {
    expected.pop_back();
  }
  platform::InstanceLineReader reader(cap);
  using Outcome = platform::InstanceLineReader::Outcome;
  auto outcome = Outcome::more;
  std::size_t given = 0;
  while (outcome == Outcome::more && given < stream.size()) {
    const auto next = stream.substr(given, std::min(piece, stream.size() - given));
    given += next.size();
    outcome = reader.add(next);
    fuzz::check(outcome != Outcome::line || newline < given, "a line is gathered only once its end came");
  }
  if (outcome == Outcome::more) {
    outcome = reader.end();
  }
  const auto line_end = newline == std::string_view::npos ? stream.size() : newline;
  if (outcome == Outcome::line) {
    fuzz::accepted();
    fuzz::check(reader.line() == expected, "the line is the stream's first line");
    fuzz::check(line_end <= cap, "a line is never over the cap");
  } else {
    fuzz::check(line_end > cap || stream.empty(), "a first line within the cap is gathered");
  }
  return 0;
}
