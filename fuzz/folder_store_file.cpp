// The shared-folder file reader: whatever it accepts writes out in the fixed layout and reads back to
// the same record, and writing that again gives the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_folders/saved_file.hpp"

using namespace velkor_tarvo::local_folders;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto saved = read_saved_text(text);
  if (!saved) {
    return 0;
  }
  if (saved->folders.size() > kMaxSharedFolders) {
    std::abort();
  }
  for (const auto& grant : saved->folders) {
    if (!is_folder_id(grant.id) || !grant.path.starts_with('/')) {
      std::abort();
    }
  }
  const auto written = write_saved_text(*saved);
  if (!written) {
    std::abort();  // everything read from JSON is valid UTF-8
  }
  const auto again = read_saved_text(*written);
  if (!again || *again != *saved || write_saved_text(*again) != written) {
    std::abort();
  }
  return 0;
}
