#include "platform/gzip.h"

#include <zlib.h>

namespace dv {

Result<std::string> gunzip(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot start the decompressor");
  // The decompressor is released on every way out.
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&zs};
  std::string out;
  out.resize(data.size() * 4 + 1024);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return Error("gzip: unexpected end of data");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return Error(std::string("gzip: ") + (zs.msg ? zs.msg : "invalid data"));
  }
  out.resize(zs.total_out);
  return out;
}

}  // namespace dv
