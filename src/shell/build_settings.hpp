#pragma once

#include <string_view>

namespace velkor_tarvo::shell {

inline constexpr std::string_view kProductName = "VelkorBot";
inline constexpr std::string_view kVersion = "0.1.21";
inline constexpr std::string_view kIdentifier = "dev.velkor.tarvo";
inline constexpr std::string_view kPackageName = "velkor-tarvo";
inline constexpr std::string_view kPackageDescription =
    "Velkor Brantor: a native employee notch and OS consent bridge";

// The release signing key (a minisign public-key file in standard Base64). A deployment sets its own
// with -DVELKOR_UPDATE_PUBLIC_KEY="...".
#ifdef VELKOR_UPDATE_PUBLIC_KEY
inline constexpr std::string_view kUpdatePublicKey = VELKOR_UPDATE_PUBLIC_KEY;
#else
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkE0RjdERTIzNTNBNDQzRgpSV1EvUkRvMTRuMVBhcEVBQ0ZjQnc3"
    "VnZp"
    "N2c0OXBHTEYrbkVNVHJJMElPYlYzc0VwN3Foc1hZMgo=";
#endif

}  // namespace velkor_tarvo::shell
