#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::inputs {

struct ActionTargetWindow {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  friend bool operator==(const ActionTargetWindow&, const ActionTargetWindow&) = default;
};
struct ActionTargetDesktop {
  std::string display_id;  // "primary" names the primary display
  friend bool operator==(const ActionTargetDesktop&, const ActionTargetDesktop&) = default;
};

// The exact capture and input target of one action, chosen by the caller on each call. The variants
// stand outside the union so that it is default-constructible as a member of other records.
struct ActionTarget {
  using Window = ActionTargetWindow;
  using Desktop = ActionTargetDesktop;
  std::variant<Window, Desktop> target;
  friend bool operator==(const ActionTarget&, const ActionTarget&) = default;
};

// A session's stored capture modality, the legacy session-wide policy.
enum class CaptureScope : std::uint8_t { auto_, window, desktop };
// How an input action reaches its target.
enum class InputDeliveryMode : std::uint8_t { background, foreground };
// Why a window-scoped attempt failed so that desktop capture is needed.
enum class EscalationReason : std::uint8_t {
  ax_tree_pixel_mismatch,
  background_delivery_failed,
  foreground_ineffective,
  no_window_target,
  other
};

const EnumDesc& contract_enum(std::type_identity<CaptureScope>);
const EnumDesc& contract_enum(std::type_identity<InputDeliveryMode>);
const EnumDesc& contract_enum(std::type_identity<EscalationReason>);

// The description texts of the fields that many inputs share.
inline constexpr std::string_view kSessionFieldDescription =
    "For multi-call work, prefer a short public session label and repeat it on every call that\n"
    "accepts it. Omit it to use the authenticated transport's implicit lifecycle session.";
inline constexpr std::string_view kTargetFieldDescription =
    "Preferred per-call target: an exact window (`kind=\"window\"`, `pid`, `window_id`) or the\n"
    "primary desktop (`kind=\"desktop\"`, `display_id=\"primary\"`).";
inline constexpr std::string_view kScopeFieldDescription =
    "Deprecated flat desktop target retained for wire compatibility.";

}  // namespace ovro_driver_contract::inputs

namespace ovro_driver_contract {

// ActionTarget is internally tagged by "kind"; its schema is a one-of union with one object per kind.
// Variant members it does not declare are ignored, as the schema admits them.
template <>
struct Codec<inputs::ActionTarget> {
  static Read<inputs::ActionTarget> read(Node value, EnumSource source = EnumSource::value);
  static Value write(const inputs::ActionTarget& target);
  static SchemaIdentity identity();
  static Value body(ContractSchemaGenerator& generator, const void*);
};

}  // namespace ovro_driver_contract
