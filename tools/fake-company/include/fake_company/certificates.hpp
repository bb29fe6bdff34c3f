#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace fake_company {

// A test authority and a server certificate it signed for "localhost", 127.0.0.1 and ::1, written as
// PEM files into `folder`. Trusting `authority` makes the server's certificate verify.
struct TlsFiles {
  std::filesystem::path authority;
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

std::expected<TlsFiles, std::string> make_test_certificates(const std::filesystem::path& folder);

}  // namespace fake_company
