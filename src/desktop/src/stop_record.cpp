#include "desktop/stop_record.hpp"

#include "desktop/admission.hpp"
#include "desktop/relay_client.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::desktop {
namespace {

std::optional<std::string> text_member(const support::json::Value& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<RecordedStop> read_entry(const support::json::Value& entry) {
  if (!entry.is_object() || entry.size() != 3) {
    return std::nullopt;
  }
  auto origin = text_member(entry, "origin");
  auto session = text_member(entry, "session");
  auto consent_id = text_member(entry, "consent_id");
  if (!origin || !session || !consent_id || !is_relay_id(*session, "ss-") ||
      (!consent_id->empty() && !is_relay_id(*consent_id, "dl-"))) {
    return std::nullopt;
  }
  // Only an origin the relay client would itself have made.
  if (const auto company = parse_company_address(*origin); !company || *company != *origin) {
    return std::nullopt;
  }
  return RecordedStop{std::move(*origin), std::move(*session), std::move(*consent_id)};
}

}  // namespace

std::string write_stop_record(const std::vector<RecordedStop>& stops) {
  auto list = support::json::Value::array();
  for (const auto& stop : stops) {
    list.push_back({{"consent_id", stop.consent_id}, {"origin", stop.origin}, {"session", stop.session}});
  }
  return support::json::write_compact(support::json::Value{{"stops", std::move(list)}});
}

std::optional<std::vector<RecordedStop>> read_stop_record(std::string_view text) {
  if (text.size() > kMaxStopRecordBytes) {
    return std::nullopt;
  }
  auto value = support::json::parse(text, {.max_depth = 3});
  if (!value || !value->is_object() || value->size() != 1) {
    return std::nullopt;
  }
  const auto list = value->find("stops");
  if (list == value->end() || !list->is_array() || list->size() > kMaxRecordedStops) {
    return std::nullopt;
  }
  std::vector<RecordedStop> stops;
  for (const auto& entry : *list) {
    auto stop = read_entry(entry);
    if (!stop) {
      return std::nullopt;
    }
    stops.push_back(std::move(*stop));
  }
  return stops;
}

}  // namespace velkor_tarvo::desktop
