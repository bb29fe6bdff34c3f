// Developer probe of the tool contract: reads a JSON value as a contract type, or prints a published
// schema.
//   contract-probe read NAME     one JSON value on standard input; "ok" and the canonical JSON, or the
//                                reading error alone (exit 1)
//   contract-probe schema NAME   the published schema of a type or tool, compact, keys in byte order
//   contract-probe validate TOOL one structured output on standard input, checked as the tool's output:
//                                "ok", or the failure text alone (exit 1)
//   contract-probe tools         the catalog's tool names, one a line, in catalog order

#include <CLI/CLI.hpp>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "support/json.hpp"

namespace {

namespace contract = ovro_driver_contract;

std::string read_stdin() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

std::optional<contract::Value> read_stdin_json() {
  auto value = contract::parse_contract_json(read_stdin());
  if (!value) {
    std::cerr << "contract-probe: " << value.error() << "\n";
    return std::nullopt;
  }
  return std::move(*value);
}

int run_read(const std::string& name) {
  const auto* type = contract::find_contract_type(name);
  if (type == nullptr || type->read_canonical == nullptr) {
    std::cerr << "contract-probe: no readable contract type named " << name << "\n";
    return 2;
  }
  auto value = read_stdin_json();
  if (!value) {
    return 2;
  }
  auto canonical = type->read_canonical(std::move(*value));
  if (!canonical) {
    std::cout << canonical.error().message << "\n";
    return 1;
  }
  std::cout << "ok\n" << support::json::write_compact(*canonical) << "\n";
  return 0;
}

// A structured output is checked as read, without building a tree of it first.
int run_validate(const std::string& tool) {
  auto document = contract::parse_contract_document(read_stdin());
  if (!document) {
    std::cerr << "contract-probe: " << document.error() << "\n";
    return 2;
  }
  auto checked = contract::validate_tool_output(tool, document->root());
  switch (checked.outcome) {
    case contract::ToolOutputValidation::Outcome::valid:
      std::cout << "ok\n";
      return 0;
    case contract::ToolOutputValidation::Outcome::invalid:
      std::cout << checked.failure << "\n";
      return 1;
    case contract::ToolOutputValidation::Outcome::unknown_tool:
      break;
  }
  std::cerr << "contract-probe: no output check for " << tool << "\n";
  return 2;
}

int run_tools() {
  for (const auto& tool : contract::build_tool_catalog().tools) {
    std::cout << tool.name << "\n";
  }
  return 0;
}

int run_schema(const std::string& name) {
  auto schema = contract::published_schema_by_name(name);
  if (!schema) {
    std::cerr << "contract-probe: no published schema for " << name << "\n";
    return 2;
  }
  std::cout << support::json::write_compact(*schema) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reads contract values and prints contract schemas."};
  app.require_subcommand(1);
  std::string name;
  auto* read = app.add_subcommand("read", "Read one JSON value from standard input as a contract type");
  read->add_option("NAME", name, "Record or enumeration name")->required();
  auto* schema = app.add_subcommand("schema", "Print the published schema of a type or tool");
  schema->add_option("NAME", name, "Type or tool name")->required();
  auto* validate =
      app.add_subcommand("validate", "Check one structured output on standard input as a tool's");
  validate->add_option("TOOL", name, "Tool name")->required();
  auto* tools = app.add_subcommand("tools", "Print the catalog's tool names in catalog order");
  CLI11_PARSE(app, argc, argv);
  if (read->parsed()) {
    return run_read(name);
  }
  if (validate->parsed()) {
    return run_validate(name);
  }
  if (tools->parsed()) {
    return run_tools();
  }
  return run_schema(name);
}
