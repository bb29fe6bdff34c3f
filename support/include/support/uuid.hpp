#pragma once

// Random (version 4, RFC 9562) UUIDs in lowercase hexadecimal, drawn from the secure generator.
// Running out of system entropy is not something a caller can act on, so it ends the process.

#include <array>
#include <cstdint>
#include <string>

namespace support::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// 16 secure random bytes with the version (4) and variant (10xx) bits set.
Bytes v4_bytes();

// "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx", N one of 8, 9, a, b.
std::string v4();

// The same 32 digits without hyphens.
std::string v4_simple();

std::string format(const Bytes& bytes);
std::string format_simple(const Bytes& bytes);

}  // namespace support::uuid
