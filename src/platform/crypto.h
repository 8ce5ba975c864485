// Cryptographic randomness and SHA-256.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace dv {

// n random bytes from the system's cryptographic source, as 2n lower-case hex digits.
std::string randomHex(size_t nBytes);
// The same, but an error instead of an abort when the source fails.
Result<std::string> tryRandomHex(size_t nBytes);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// SHA-256 fed in pieces, for data that streams past (a download, a large file).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view data);
  // The digest of everything fed so far, as 64 lower-case hex digits; the object starts
  // over afterwards.
  std::string hexDigest();
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-256 of a file's contents, read in 1 MiB pieces.
Result<std::string> fileSha256Hex(const std::string& path);

}  // namespace dv
