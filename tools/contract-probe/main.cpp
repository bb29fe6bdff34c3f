// Developer probe of the tool contract: reads a JSON value as a contract type, or prints a published
// schema.
//   contract-probe read NAME     one JSON value on standard input; "ok" and the canonical JSON, or the
//                                reading error alone (exit 1)
//   contract-probe schema NAME   the published schema of a type or tool, compact, keys in byte order

#include <CLI/CLI.hpp>
#include <iostream>
#include <iterator>
#include <string>

#include "ovro_driver_contract/registry.hpp"
#include "support/json.hpp"

namespace {

namespace contract = ovro_driver_contract;

int run_read(const std::string& name) {
  const auto* type = contract::find_contract_type(name);
  if (type == nullptr || type->read_canonical == nullptr) {
    std::cerr << "contract-probe: no readable contract type named " << name << "\n";
    return 2;
  }
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto value = contract::parse_contract_json(text);
  if (!value) {
    std::cerr << "contract-probe: " << value.error() << "\n";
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
  CLI11_PARSE(app, argc, argv);
  if (read->parsed()) {
    return run_read(name);
  }
  return run_schema(name);
}
