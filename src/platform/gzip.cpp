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
  // The last four bytes of a gzip file hold the size of its text (modulo 4 GiB): room for
  // it and one byte more lets the stream end without the buffer growing (and being copied)
  // on the way. It is only a hint; a file that lies about it is still read whole.
  size_t hint = data.size() * 4 + 1024;
  if (data.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
    size_t isize = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<size_t>(tail[3]) << 24;
    if (isize > 0 && isize / 1032 <= data.size()) hint = isize + 1;
  }
  std::string out;
  out.resize(hint);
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
