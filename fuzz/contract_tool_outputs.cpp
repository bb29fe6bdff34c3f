// Fuzzes the output check of every catalog tool; the first byte picks the tool. The check must agree
// with the reader of the tool's output type: a value the reader refuses is invalid with the reader's
// text, and a value it reads round-trips through its canonical form. The output read straight into
// a document gets the verdict the value gets.
#include "contract_fuzz.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/tools.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace contract = ovro_driver_contract;
  if (size == 0) {
    return 0;
  }
  const auto tools = contract::tool_types();
  const auto& tool = tools[data[0] % tools.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto value = contract::parse_contract_json(text);
  if (!value) {
    return 0;
  }
  const auto* entry = contract::find_contract_type(tool.output_type);
  if (entry == nullptr || entry->read_canonical == nullptr) {
    std::abort();
  }
  auto canonical = entry->read_canonical(contract::Value(*value));
  const auto checked = contract::validate_tool_output(tool.tool, *value);
  const auto document = contract::parse_contract_document(text);
  if (!document || contract::validate_tool_output(tool.tool, document->root()) != checked) {
    std::abort();
  }
  using Outcome = contract::ToolOutputValidation::Outcome;
  if (!canonical) {
    if (checked.outcome != Outcome::invalid || checked.failure != canonical.error().message) {
      std::abort();
    }
    return 0;
  }
  if (checked.outcome == Outcome::unknown_tool ||
      (checked.outcome == Outcome::invalid && checked.failure.empty())) {
    std::abort();
  }
  // The canonical form passes or fails the same check the same way.
  const auto again = contract::validate_tool_output(tool.tool, contract::Value(*canonical));
  if (again != checked) {
    std::abort();
  }
  return contract_fuzz::read_as(tool.output_type, data + 1, size - 1);
}
