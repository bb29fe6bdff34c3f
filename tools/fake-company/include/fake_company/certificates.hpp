#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace fake_company {

// A test authority and a server certificate it signed for "localhost", 127.0.0.1 and ::1, written as
// PEM files into `folder`. Trusting `authority` makes the server's certificate verify.
struct TlsFiles {
  std::filesystem::path authority;
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

// `host_names` are further DNS names the server certificate is valid for (an update host, say).
std::expected<TlsFiles, std::string> make_test_certificates(const std::filesystem::path& folder,
                                                            const std::vector<std::string>& host_names = {});

}  // namespace fake_company
