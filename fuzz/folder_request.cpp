// Folder request arguments from the company: what reads back writes out and reads back to the same
// value, and every accepted path splits only into plain names (no "..", no separator, no drive), whose
// rejoining behind "./" splits to the same names again. The "./" matters: a later name such as "1:a"
// is a plain name, but as the whole text its colon in second place is refused.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "folder_record_json.hpp"
#include "local_folders/folder_operations.hpp"
#include "local_folders/safe_path.hpp"

namespace {

using namespace velkor_tarvo::local_folders;
using namespace velkor_tarvo::local_folders::testing;

void check_path(std::string_view path) {
  const auto names = split_relative_path(path);
  if (!names) {
    return;
  }
  std::string joined = ".";
  for (const auto name : *names) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
      std::abort();
    }
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (drive) {
      std::abort();
    }
    joined.append("/").append(name);
  }
  if (joined.size() > kMaxRequestPathBytes) {
    return;  // dropped "." pieces and doubled separators made the original shorter
  }
  const auto again = split_relative_path(joined);
  if (!again || *again != *names) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_path(text);
  const auto arguments = read_arguments(text);
  if (!arguments) {
    return 0;
  }
  const auto again = read_arguments(write_arguments(*arguments));
  if (!again || *again != *arguments) {
    std::abort();
  }
  check_path(arguments->path);
  return 0;
}
