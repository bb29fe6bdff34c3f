# Writes the pinned size, SHA-256 and signing public key of the driver executable as C++.
file(SIZE ${DRIVER} size)
file(SHA256 ${DRIVER} digest)
file(STRINGS ${PUBLIC_KEY} key_lines)
list(FILTER key_lines EXCLUDE REGEX "^untrusted comment:")
list(GET key_lines 0 key)
string(TOLOWER ${digest} digest)
file(WRITE ${OUTPUT}.tmp "#include \"ovro_driver_sdk/driver_helper.hpp\"

namespace ovro_driver_sdk {

const DriverHelperPins& pinned_driver_helper() {
  static const DriverHelperPins pins{${size}u, \"${digest}\", \"${key}\"};
  return pins;
}

}  // namespace ovro_driver_sdk
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
