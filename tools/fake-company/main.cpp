// The company console server on loopback, for trying the app by hand and for end-to-end tests.

#include <CLI/CLI.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_company/server.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Loopback stand-in for the company console server"};
  std::string host = "127.0.0.1";
  int port = 0;
  bool https = false;
  std::string certificate_folder;
  std::string scenario_path;
  app.add_option("--host", host, "Address to listen on (loopback)");
  app.add_option("--port", port, "Port (0 for an ephemeral one)");
  app.add_flag("--https", https, "Serve HTTPS with a test certificate");
  app.add_option("--certificates", certificate_folder, "Folder for the test authority and certificate")
      ->needs("--https");
  app.add_option("--scenario", scenario_path, "Scenario file (JSON)")->check(CLI::ExistingFile);
  std::string update_manifest;
  std::vector<std::string> update_packages;
  std::vector<std::string> host_names;
  app.add_option("--update-manifest", update_manifest, "Update mode: the release manifest to serve")
      ->check(CLI::ExistingFile);
  app.add_option("--update-package", update_packages, "Update mode: PATH=FILE, a package served at PATH");
  app.add_option("--host-name", host_names, "A further host name the test certificate is valid for");
  CLI11_PARSE(app, argc, argv);

  fake_company::Scenario scenario;
  if (!scenario_path.empty()) {
    std::ifstream file(scenario_path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto loaded = fake_company::scenario_from_json(text.str());
    if (!loaded) {
      std::cerr << "fake-company: " << loaded.error() << "\n";
      return 2;
    }
    scenario = std::move(*loaded);
  }

  auto read_all = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  if (!update_manifest.empty()) {
    fake_company::UpdateSite site;
    site.manifest = read_all(update_manifest);
    for (const auto& package : update_packages) {
      const auto equals = package.find('=');
      if (equals == std::string::npos) {
        std::cerr << "fake-company: --update-package wants PATH=FILE\n";
        return 2;
      }
      site.packages.emplace_back(package.substr(0, equals), read_all(package.substr(equals + 1)));
    }
    auto routes = fake_company::update_routes(site);
    scenario.routes.insert(scenario.routes.begin(), routes.begin(), routes.end());
  }

  fake_company::ServerOptions options;
  options.host = host;
  options.port = port;
  if (https) {
    auto folder = certificate_folder.empty() ? std::filesystem::temp_directory_path() / "fake-company-tls"
                                             : std::filesystem::path(certificate_folder);
    auto files = fake_company::make_test_certificates(folder, host_names);
    if (!files) {
      std::cerr << "fake-company: " << files.error() << "\n";
      return 2;
    }
    options.tls = *files;
    std::cout << "authority " << files->authority.string() << "\n";
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = fake_company::Server::start(std::move(scenario), options);
  if (!server) {
    std::cerr << "fake-company: " << server.error() << "\n";
    return 1;
  }
  std::mutex output;
  (*server)->on_request([&output](const fake_company::RecordedRequest& request) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& h : request.headers) {
      headers.push_back({h.name, h.value});
    }
    nlohmann::json line = {
        {"method", request.method}, {"target", request.target}, {"headers", headers}, {"body", request.body}};
    std::lock_guard lock(output);
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  });
  std::cout << "listening " << (*server)->origin() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}
