// JSON at the edges: records are plain structs with explicit to_json/from_json that spell
// the keys. Output uses ordered_json so keys keep the record's field order.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"

namespace dv {

using Json = nlohmann::ordered_json;

// Reads a field if present and of a fitting type; otherwise leaves the default. Unknown
// keys are ignored and a missing or null key leaves the field empty, as the stored files
// expect.
template <typename T>
void readField(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = it->template get<T>();
}

// Records decode only from objects (or null, read as empty); anything else is refused.
inline void expectObject(const Json& j) {
  if (!j.is_object() && !j.is_null()) throw std::invalid_argument("expected an object");
}

// Parses text; a parse error becomes an Error with the parser's message.
Result<Json> parseJson(std::string_view text);

// Two-space indented output, as every stored file is written.
inline std::string indented(const Json& j) { return j.dump(2); }

}  // namespace dv
