#include "app/operations.h"

#include <cstdio>
#include <cstdlib>

namespace dv {

namespace ops_detail {

Error wrongArity(const std::string& name, size_t want) {
  return Error(name + " takes " + std::to_string(want) + (want == 1 ? " argument" : " arguments"));
}

Error invalidArguments(const std::string& name) { return Error("the arguments of " + name + " are not valid"); }

}  // namespace ops_detail

namespace {

// Whether every text in j, however deeply nested, has at most max characters.
bool textsWithin(const Json& j, size_t max) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s.size() <= max) return true;
    size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    return chars <= max;
  }
  if (j.is_array() || j.is_object())
    for (const auto& v : j)
      if (!textsWithin(v, max)) return false;
  return true;
}

}  // namespace

void Operations::addHandler(const std::string& name, Handler h) {
  if (handlers_.emplace(name, std::move(h)).second) return;
  std::fprintf(stderr, "dovaren: the operation %s is registered twice\n", name.c_str());
  std::abort();
}

Result<Json> Operations::call(const std::string& name, const Json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return Error("there is no operation named " + name);
  if (!args.is_array()) return Error("the arguments of " + name + " must be a list");
  auto limit = textLimits_.find(name);
  size_t max = limit == textLimits_.end() ? kMaxTextChars : limit->second;
  if (!textsWithin(args, max))
    return Error("a text given to " + name + " is too long: at most " + std::to_string(max) + " characters");
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    // No exception crosses into the bridge; a stray one is reported, not fatal.
    return Error(name + " failed: " + e.what());
  }
}

}  // namespace dv
