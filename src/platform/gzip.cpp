#include "platform/gzip.h"

#include <libdeflate.h>

#include <cstring>

#include "platform/heap.h"

namespace dv {
namespace {

// The gzip trailer's size of the text (modulo 4 GiB) is a hint for the buffer: a whole
// buffer is decompressed in one call, far faster than a stream, but needs room for all of
// it. A file that lies about it (or holds several members) is still read whole: the
// buffer grows and the member is read again.
size_t sizeHint(std::string_view data) {
  size_t hint = data.size() * 4 + 1024;
  if (data.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
    size_t isize = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<size_t>(tail[3]) << 24;
    if (isize > 0 && isize / 1032 <= data.size()) hint = isize;  // deflate packs at most ~1032:1
  }
  return hint;
}

// Decompresses every member of data into a buffer from grow(capacity), which keeps the
// bytes already written when called again with a larger capacity (and may move them).
// Returns the text's size.
template <typename Grow>
Result<size_t> inflateAll(std::string_view data, Grow grow) {
  if (data.empty()) return Error("gzip: invalid or incomplete data");
  struct Closer {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, Closer> d(libdeflate_alloc_decompressor());
  if (!d) return Error("gzip: cannot start the decompressor");
  size_t capacity = sizeHint(data), used = 0, at = 0;
  char* out = grow(capacity);
  while (at < data.size()) {
    size_t inUsed = 0, outUsed = 0;
    auto rc = libdeflate_gzip_decompress_ex(d.get(), data.data() + at, data.size() - at, out + used,
                                            capacity - used, &inUsed, &outUsed);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
      capacity *= 2;
      out = grow(capacity);
      continue;
    }
    // libdeflate does not tell a cut-off member from a corrupt one.
    if (rc != LIBDEFLATE_SUCCESS) return Error("gzip: invalid or incomplete data");
    at += inUsed;
    used += outUsed;
  }
  return used;
}

}  // namespace

Result<std::string> gunzip(std::string_view data) {
  std::string out;
  auto size = inflateAll(data, [&](size_t capacity) {
    out.resize(capacity);
    return out.data();
  });
  if (!size) return size.error();
  out.resize(*size);
  return out;
}

Result<PaddedText> gunzipPadded(std::string_view data) {
  PaddedText text;
  size_t capacity = 0;
  auto size = inflateAll(data, [&](size_t want) {
    // new char[] leaves the bytes as they are: the decompressor writes every one it keeps.
    std::unique_ptr<char[]> bytes(new char[want + PaddedText::kTextPadding]);
    adviseHugePages(bytes.get(), want);
    if (text.bytes_) std::memcpy(bytes.get(), text.bytes_.get(), capacity);
    text.bytes_ = std::move(bytes);
    capacity = want;
    return text.bytes_.get();
  });
  if (!size) return size.error();
  text.size_ = *size;
  std::memset(text.bytes_.get() + text.size_, 0, PaddedText::kTextPadding);
  return text;
}

}  // namespace dv
