// gzip through zlib. zlib writes a header with no file name and a zero time stamp
// unless told otherwise, which is what makes the output reproducible.

#include <zlib.h>

#include "corpus_builder/builder.h"

namespace corpus_builder {

namespace {
constexpr int kGzipWindow = 15 + 16;       // 2^15 window, gzip wrapper
constexpr size_t kChunk = 1 << 16;
}  // namespace

Status Gzip(std::string_view data, std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return Status::Error("gzip: cannot start the compressor");
  out->clear();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    char buf[kChunk];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = kChunk;
    rc = deflate(&z, Z_FINISH);
    out->append(buf, kChunk - z.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Status::Error("gzip: compression failed");
  return Status::OK();
}

}  // namespace corpus_builder
