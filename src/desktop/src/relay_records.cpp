#include "desktop/relay_records.hpp"

#include <array>
#include <utility>

namespace velkor_tarvo::desktop {
namespace {

using support::json::Value;

std::unexpected<ReadError> unreadable(std::string_view record, std::string_view why) {
  return std::unexpected(ReadError{std::string(record) + ": " + std::string(why)});
}

// The field values of one record, by declaration index, from either of its two forms.
template <std::size_t N>
class Fields {
 public:
  // `droppable`: how many trailing fields the array form may leave off.
  static ReadResult<Fields> open(const Value& value, const std::array<std::string_view, N>& names,
                                 std::size_t droppable, std::string_view record) {
    Fields fields(record);
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        std::size_t index = 0;
        while (index < N && names[index] != key) {
          ++index;
        }
        if (index == N) {
          return unreadable(record, "unknown field `" + key + "`");
        }
        fields.values_[index] = &member;
      }
      return fields;
    }
    if (value.is_array()) {
      if (value.size() > N) {
        return unreadable(record, "too many elements");
      }
      if (value.size() + droppable < N) {
        return unreadable(record, "too few elements");
      }
      for (std::size_t index = 0; index < value.size(); ++index) {
        fields.values_[index] = &value[index];
      }
      return fields;
    }
    return unreadable(record, "expected an object or an array");
  }

  ReadResult<std::string> text(std::size_t index, std::string_view name) const {
    const Value* member = values_[index];
    if (member == nullptr || !member->is_string()) {
      return unreadable(record_, std::string("`") + std::string(name) + "` must be a string");
    }
    return member->get<std::string>();
  }

  ReadResult<bool> flag(std::size_t index, std::string_view name) const {
    const Value* member = values_[index];
    if (member == nullptr || !member->is_boolean()) {
      return unreadable(record_, std::string("`") + std::string(name) + "` must be a boolean");
    }
    return member->get<bool>();
  }

  ReadResult<std::uint64_t> number(std::size_t index, std::string_view name) const {
    const Value* member = values_[index];
    // Only an integer written without fraction or exponent that fits 64 unsigned bits.
    if (member == nullptr || !member->is_number_unsigned()) {
      return unreadable(record_, std::string("`") + std::string(name) + "` must be an unsigned integer");
    }
    return member->get<std::uint64_t>();
  }

  // Missing or null: none; otherwise the nested reader's record.
  template <class Reader>
  auto optional(std::size_t index, Reader reader) const
      -> ReadResult<std::optional<typename decltype(reader(std::declval<const Value&>()))::value_type>> {
    const Value* member = values_[index];
    if (member == nullptr || member->is_null()) {
      return std::nullopt;
    }
    auto read = reader(*member);
    if (!read) {
      return std::unexpected(read.error());
    }
    return std::optional(std::move(*read));
  }

  // The field's value as given, or null when it is missing.
  const Value* member(std::size_t index) const { return values_[index]; }

  template <class Reader>
  auto required(std::size_t index, std::string_view name, Reader reader) const
      -> decltype(reader(std::declval<const Value&>())) {
    const Value* member = values_[index];
    if (member == nullptr) {
      return unreadable(record_, std::string("missing `") + std::string(name) + "`");
    }
    return reader(*member);
  }

 private:
  explicit Fields(std::string_view record) : record_(record) {}
  std::string_view record_;
  std::array<const Value*, N> values_{};
};

// Unpacks `expected` members into a record, leaving at the first failure.
#define VELKOR_READ(target, expression)      \
  do {                                       \
    auto read_ = (expression);               \
    if (!read_) {                            \
      return std::unexpected(read_.error()); \
    }                                        \
    target = std::move(*read_);              \
  } while (false)

}  // namespace

ReadResult<WireScope> deserialize_wire_scope(const Value& value) {
  static constexpr std::array<std::string_view, 7> kNames{"origin",  "company", "worker", "device",
                                                          "session", "task",    "runtime"};
  auto fields = Fields<7>::open(value, kNames, 0, "WireScope");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  WireScope scope;
  std::string* targets[] = {&scope.origin,  &scope.company, &scope.worker, &scope.device,
                            &scope.session, &scope.task,    &scope.runtime};
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    VELKOR_READ(*targets[index], fields->text(index, kNames[index]));
  }
  return scope;
}

ReadResult<WireAuthority> deserialize_wire_authority(const Value& value) {
  static constexpr std::array<std::string_view, 6> kNames{"scope",         "permitted",     "task_running",
                                                          "device_online", "checked_at_ms", "valid_until_ms"};
  auto fields = Fields<6>::open(value, kNames, 0, "WireAuthority");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  WireAuthority authority;
  VELKOR_READ(authority.scope, fields->required(0, kNames[0], deserialize_wire_scope));
  VELKOR_READ(authority.permitted, fields->flag(1, kNames[1]));
  VELKOR_READ(authority.task_running, fields->flag(2, kNames[2]));
  VELKOR_READ(authority.device_online, fields->flag(3, kNames[3]));
  VELKOR_READ(authority.checked_at_ms, fields->number(4, kNames[4]));
  VELKOR_READ(authority.valid_until_ms, fields->number(5, kNames[5]));
  return authority;
}

ReadResult<Consent> deserialize_consent(const Value& value) {
  static constexpr std::array<std::string_view, 11> kNames{
      "consent_id", "session_id", "generation",   "origin",        "company", "worker",
      "device",     "session",    "issued_at_ms", "expires_at_ms", "standing"};
  auto fields = Fields<11>::open(value, kNames, 1, "Consent");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Consent consent;
  VELKOR_READ(consent.consent_id, fields->text(0, kNames[0]));
  VELKOR_READ(consent.session_id, fields->text(1, kNames[1]));
  VELKOR_READ(consent.generation, fields->number(2, kNames[2]));
  VELKOR_READ(consent.origin, fields->text(3, kNames[3]));
  VELKOR_READ(consent.company, fields->text(4, kNames[4]));
  VELKOR_READ(consent.worker, fields->text(5, kNames[5]));
  VELKOR_READ(consent.device, fields->text(6, kNames[6]));
  VELKOR_READ(consent.session, fields->text(7, kNames[7]));
  VELKOR_READ(consent.issued_at_ms, fields->number(8, kNames[8]));
  VELKOR_READ(consent.expires_at_ms, fields->number(9, kNames[9]));
  // Missing means false; null is refused.
  if (value.is_object() ? value.contains("standing") : value.size() == kNames.size()) {
    VELKOR_READ(consent.standing, fields->flag(10, kNames[10]));
  }
  return consent;
}

ReadResult<std::optional<Consent>> deserialize_optional_consent(const Value& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  auto consent = deserialize_consent(value);
  if (!consent) {
    return std::unexpected(consent.error());
  }
  return std::optional(std::move(*consent));
}

ReadResult<Pair> deserialize_pair(const Value& value) {
  static constexpr std::array<std::string_view, 6> kNames{"device_id",  "device_token", "origin",
                                                          "company_id", "worker_id",    "standing"};
  auto fields = Fields<6>::open(value, kNames, 1, "Pair");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Pair pair;
  VELKOR_READ(pair.device_id, fields->text(0, kNames[0]));
  VELKOR_READ(pair.device_token, fields->text(1, kNames[1]));
  VELKOR_READ(pair.origin, fields->text(2, kNames[2]));
  VELKOR_READ(pair.company_id, fields->text(3, kNames[3]));
  VELKOR_READ(pair.worker_id, fields->text(4, kNames[4]));
  // A missing `standing` is none, as null is.
  if (const Value* standing = fields->member(5)) {
    VELKOR_READ(pair.standing, deserialize_optional_consent(*standing));
  }
  return pair;
}

ReadResult<Offer> deserialize_offer(const Value& value) {
  static constexpr std::array<std::string_view, 5> kNames{"id", "action", "arguments", "authority", "now_ms"};
  auto fields = Fields<5>::open(value, kNames, 0, "Offer");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Offer offer;
  VELKOR_READ(offer.id, fields->text(0, kNames[0]));
  VELKOR_READ(offer.action, fields->text(1, kNames[1]));
  VELKOR_READ(offer.arguments, fields->text(2, kNames[2]));
  VELKOR_READ(offer.authority, fields->required(3, kNames[3], deserialize_wire_authority));
  VELKOR_READ(offer.now_ms, fields->number(4, kNames[4]));
  return offer;
}

ReadResult<Poll> deserialize_poll(const Value& value) {
  static constexpr std::array<std::string_view, 2> kNames{"request", "stopped"};
  auto fields = Fields<2>::open(value, kNames, 0, "Poll");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Poll poll;
  VELKOR_READ(poll.request, fields->optional(0, deserialize_offer));
  VELKOR_READ(poll.stopped, fields->flag(1, kNames[1]));
  return poll;
}

ReadResult<Started> deserialize_started(const Value& value) {
  static constexpr std::array<std::string_view, 3> kNames{"allow_start", "authority", "now_ms"};
  auto fields = Fields<3>::open(value, kNames, 0, "Started");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Started started;
  VELKOR_READ(started.allow_start, fields->flag(0, kNames[0]));
  VELKOR_READ(started.authority, fields->optional(1, deserialize_wire_authority));
  VELKOR_READ(started.now_ms, fields->number(2, kNames[2]));
  return started;
}

ReadResult<Fresh> deserialize_fresh(const Value& value) {
  static constexpr std::array<std::string_view, 3> kNames{"allowed", "authority", "now_ms"};
  auto fields = Fields<3>::open(value, kNames, 0, "Fresh");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Fresh fresh;
  VELKOR_READ(fresh.allowed, fields->flag(0, kNames[0]));
  VELKOR_READ(fresh.authority, fields->optional(1, deserialize_wire_authority));
  VELKOR_READ(fresh.now_ms, fields->number(2, kNames[2]));
  return fresh;
}

ReadResult<Completed> deserialize_completed(const Value& value) {
  static constexpr std::array<std::string_view, 1> kNames{"accepted"};
  auto fields = Fields<1>::open(value, kNames, 0, "Completed");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Completed completed;
  VELKOR_READ(completed.accepted, fields->flag(0, kNames[0]));
  return completed;
}

ReadResult<Stopped> deserialize_stopped(const Value& value) {
  static constexpr std::array<std::string_view, 1> kNames{"stopped"};
  auto fields = Fields<1>::open(value, kNames, 0, "Stopped");
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Stopped stopped;
  VELKOR_READ(stopped.stopped, fields->flag(0, kNames[0]));
  return stopped;
}

}  // namespace velkor_tarvo::desktop
