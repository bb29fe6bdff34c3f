// Daemon reply reader: a reply line is refused, or reads to a DaemonResponse that, written back as an
// object, reads again to the same values. Reading the result as a record only ever refuses more than
// reading it free-form, never reads something else; a result that reads as the daemon's metadata
// writes and reads back to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovro_driver_sdk/pipe_protocol.hpp"

namespace {

using namespace ovro_driver_sdk;
using support::json::Value;

bool same(const DaemonResponse& a, const DaemonResponse& b) {
  if (a.ok != b.ok || a.error != b.error || a.exit_code != b.exit_code ||
      a.result.has_value() != b.result.has_value())
    return false;
  return !a.result || support::json::typed_equal(*a.result, *b.result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto free_form = daemon_response_from_text(text);
  const auto record = daemon_response_from_text(text, ResultForm::record);
  if (record && (!free_form || !same(*record, *free_form)))
    std::abort();
  if (!free_form)
    return 0;

  Value written = Value::object();
  written["ok"] = free_form->ok;
  if (free_form->result)
    written["result"] = *free_form->result;
  if (free_form->error)
    written["error"] = *free_form->error;
  if (free_form->exit_code)
    written["exit_code"] = *free_form->exit_code;
  const auto again = daemon_response_from_text(support::json::write_compact(written));
  if (!again || !same(*again, *free_form))
    std::abort();

  if (free_form->result) {
    if (const auto metadata = daemon_metadata_from_value(*free_form->result)) {
      const auto back = driver_metadata_from_text(write_driver_metadata(*metadata));
      if (!back || *back != static_cast<const DriverMetadata&>(*metadata))
        std::abort();
    }
  }
  return 0;
}
