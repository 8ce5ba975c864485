#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace dv {

// Text followed by kTextPadding zero bytes that belong to the buffer but not to the text,
// for parsers that read past the end in whole blocks (simdjson reads up to 64 bytes on).
class PaddedText {
 public:
  static constexpr size_t kTextPadding = 64;
  std::string_view view() const { return {bytes_.get(), size_}; }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  friend Result<PaddedText> gunzipPadded(std::string_view data);
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};

// Decompresses a whole gzip file held in memory (one member, or several read one after
// the other as gzip does).
Result<std::string> gunzip(std::string_view data);
// The same, into a padded buffer that a parser can read in place.
Result<PaddedText> gunzipPadded(std::string_view data);

}  // namespace dv
