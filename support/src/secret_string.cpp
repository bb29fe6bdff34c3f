#include "support/secret_string.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <ostream>
#include <utility>

namespace support {

SecretString::SecretString(std::string_view text) {
  assign(text);
}

SecretString::SecretString(std::string&& text) {
  assign(text);
  wipe(text);
}

SecretString::~SecretString() {
  release();
}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretString::assign(std::string_view text) {
  char* fresh = nullptr;
  if (!text.empty()) {
    fresh = new char[text.size()];
    std::memcpy(fresh, text.data(), text.size());
  }
  release();
  data_ = fresh;
  size_ = text.size();
}

void SecretString::clear() noexcept {
  release();
}

void SecretString::release() noexcept {
  if (data_ != nullptr) {
    OPENSSL_cleanse(data_, size_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

bool SecretString::equals(std::string_view other) const noexcept {
  if (other.size() != size_) {
    return false;
  }
  return size_ == 0 || CRYPTO_memcmp(data_, other.data(), size_) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecretString&) {
  return out << kRedacted;
}

void wipe(std::string& text) noexcept {
  // Growing within the capacity never reallocates, so this reaches every byte the string owns.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace support
