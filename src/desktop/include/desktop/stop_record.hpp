#pragma once

// The stops the company has not yet answered, kept in "desktop-stops.json" in the app data folder so
// that a consent the person stopped stays stopped across the app's end: at the next launch such a
// consent is refused when the company offers it again, and its stop is sent with the next pairing of
// its company. No token is kept: the stop goes out with that next pairing's.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor_tarvo::desktop {

inline constexpr std::string_view kStopRecordFile = "desktop-stops.json";
// More than this many unanswered stops are not kept: the oldest are let go first.
inline constexpr std::size_t kMaxRecordedStops = 256;
inline constexpr std::size_t kMaxStopRecordBytes = 262'144;

struct RecordedStop {
  // The company's https origin.
  std::string origin;
  // The conversation ("ss-" and 32 lowercase hex digits).
  std::string session;
  // The consent it ends ("dl-" and 32 lowercase hex digits); empty: whichever the conversation holds.
  std::string consent_id;
  friend auto operator<=>(const RecordedStop&, const RecordedStop&) = default;
};

// {"stops":[{"consent_id":…,"origin":…,"session":…},…]}, compact.
std::string write_stop_record(const std::vector<RecordedStop>& stops);
// None unless the text is exactly that form with at most kMaxRecordedStops well-formed entries.
std::optional<std::vector<RecordedStop>> read_stop_record(std::string_view text);

}  // namespace velkor_tarvo::desktop
