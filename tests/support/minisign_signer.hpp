#pragma once

// Release signatures made by the real minisign CLI: a fresh key pair per signer, files signed in the
// prehashed (default) or legacy form, and both the key and the signatures in the updater's wire form
// (standard Base64 of the whole file).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "run_program.hpp"
#include "support/base64.hpp"
#include "temp_dir.hpp"

namespace velkor_test {

inline constexpr const char* kMinisign = "/usr/bin/minisign";

class MinisignSigner {
 public:
  MinisignSigner() : folder_("minisign") {
    const auto made =
        run({kMinisign, "-G", "-W", "-p", public_path().string(), "-s", secret_path().string()}, "");
    if (made.exit_code != 0) {
      throw std::runtime_error("minisign -G failed");
    }
  }

  std::filesystem::path public_path() const { return folder_ / "release.pub"; }
  std::filesystem::path secret_path() const { return folder_ / "release.key"; }
  // The public-key file in standard Base64: the form of the built-in update key.
  std::string public_key() const { return support::base64::encode_standard(read_file(public_path())); }

  enum class Form { prehashed, legacy };

  // The signature file of `bytes` in standard Base64.
  std::string sign(std::string_view bytes, Form form = Form::prehashed,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:release") const {
    const auto file = folder_.write("message-" + std::to_string(++count_), bytes);
    return sign_file(file, form, trusted_comment);
  }

  std::string sign_file(const std::filesystem::path& file, Form form = Form::prehashed,
                        const std::string& trusted_comment = "timestamp:1700000000\tfile:release") const {
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> argv{kMinisign, "-S",      "-s", secret_path().string(), "-m", file.string(),
                                  "-x",      signature, "-t", trusted_comment};
    if (form == Form::legacy) {
      argv.push_back("-l");
    }
    if (run(argv, "").exit_code != 0) {
      throw std::runtime_error("minisign -S failed");
    }
    return support::base64::encode_standard(read_file(signature));
  }

 private:
  TempDir folder_;
  mutable int count_ = 0;
};

}  // namespace velkor_test
