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

void Operations::addHandler(const std::string& name, Handler h) {
  if (handlers_.emplace(name, std::move(h)).second) return;
  std::fprintf(stderr, "dovaren: the operation %s is registered twice\n", name.c_str());
  std::abort();
}

Result<Json> Operations::call(const std::string& name, const Json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return Error("there is no operation named " + name);
  if (!args.is_array()) return Error("the arguments of " + name + " must be a list");
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    // No exception crosses into the bridge; a stray one is reported, not fatal.
    return Error(name + " failed: " + e.what());
  }
}

}  // namespace dv
