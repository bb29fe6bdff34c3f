#include "ovro_driver_contract/verification.hpp"

#include "enum_table.hpp"

namespace ovro_driver_contract::verification {
namespace {

constexpr std::array<std::string_view, 3> kStatus = {"satisfied", "unsatisfied", "unknown"};
constexpr std::array<std::string_view, 7> kUnknownReason = {
    "invalid_predicate", "unsupported_predicate",   "untrusted_source",  "multi_match",
    "target_missing",    "observation_unavailable", "stability_unproven"};

constexpr EnumDesc kStatusDesc = detail::plain_enum("VerificationStatus", "verification", kStatus);
constexpr EnumDesc kUnknownReasonDesc = detail::plain_enum("UnknownReason", "verification", kUnknownReason);

}  // namespace

const EnumDesc& contract_enum(std::type_identity<VerificationStatus>) {
  return kStatusDesc;
}
const EnumDesc& contract_enum(std::type_identity<UnknownReason>) {
  return kUnknownReasonDesc;
}

}  // namespace ovro_driver_contract::verification
