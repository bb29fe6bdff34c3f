// The company's "files/poll" replies: any body either is refused or reads to a poll whose object form
// reads back to the same poll; an offered request's arguments text reads or is refused without harm.

#include <cstddef>
#include <cstdint>

#include "folder_record_json.hpp"
#include "fuzz_target.hpp"
#include "local_folders/folder_operations.hpp"
#include "local_folders/request_loop.hpp"
#include "support/json.hpp"

using namespace velkor_tarvo::local_folders;
using namespace velkor_tarvo::local_folders::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Read as the relay client reads a reply: a repeated key keeps its last value.
  const auto value = support::json::parse(fuzz::text_of(data, size),
                                          {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!value) {
    return 0;
  }
  const auto poll = read_files_poll(*value);
  if (!poll) {
    return 0;
  }
  fuzz::accepted();
  fuzz::check(read_files_poll(to_json(*poll)) == poll, "a poll's object form reads back to the same poll");
  if (poll->request) {
    const auto arguments = read_arguments(poll->request->arguments);
    fuzz::check(!arguments || read_arguments(write_arguments(*arguments)) == arguments,
                "offered arguments read back to the same value");
  }
  return 0;
}
