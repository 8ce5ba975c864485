// Cryptographic randomness and SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace dv {

// n random bytes from the system's cryptographic source, as 2n lower-case hex digits.
std::string randomHex(size_t nBytes);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace dv
