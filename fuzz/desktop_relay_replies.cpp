// The company relay's replies: the first byte picks the record, the rest is the reply body. Any body
// either is refused, or reads to a record whose object form reads back to the same record; and the
// admission checks that take such records never crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/admission.hpp"
#include "desktop/relay_records.hpp"
#include "relay_record_json.hpp"
#include "support/json.hpp"

namespace {

using namespace velkor_tarvo::desktop;
using testing::to_json;

template <class Reader>
void round_trip(Reader reader, const support::json::Value& value) {
  auto record = reader(value);
  if (!record) {
    return;
  }
  auto again = reader(to_json(*record));
  if (!again || !(*again == *record)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Read as the relay client reads a reply: a repeated key keeps its last value.
  auto value = support::json::parse(text, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!value) {
    return 0;
  }
  switch (data[0] % 10) {
    case 0:
      round_trip(deserialize_pair, *value);
      break;
    case 1:
      round_trip(deserialize_poll, *value);
      break;
    case 2:
      round_trip(deserialize_offer, *value);
      break;
    case 3:
      round_trip(deserialize_fresh, *value);
      break;
    case 4:
      round_trip(deserialize_consent, *value);
      break;
    case 5:
      round_trip(deserialize_started, *value);
      break;
    case 6:
      round_trip(deserialize_stopped, *value);
      break;
    case 7:
      round_trip(deserialize_completed, *value);
      break;
    case 8:
      round_trip(deserialize_wire_authority, *value);
      break;
    default: {
      auto poll = deserialize_poll(*value);
      if (poll && poll->request) {
        Consent consent;
        consent.origin = poll->request->authority.scope.origin;
        consent.company = poll->request->authority.scope.company;
        consent.worker = poll->request->authority.scope.worker;
        consent.device = poll->request->authority.scope.device;
        consent.session = poll->request->authority.scope.session;
        auto admitted = map_relay_tool(*poll->request, consent);
        if (admitted && !is_relay_id(poll->request->id, "dx-")) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
