#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace dv {
namespace {

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string randomHex(size_t nBytes) {
  std::vector<unsigned char> buf(nBytes);
  // The system source does not fail on Linux once seeded; a failure means the process
  // cannot make safe identifiers at all, so it is not papered over.
  if (RAND_bytes(buf.data(), static_cast<int>(nBytes)) != 1) std::abort();
  return hex(buf.data(), nBytes);
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

}  // namespace dv
