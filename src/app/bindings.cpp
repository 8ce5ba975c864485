// The bridge's view of App: each operation's arguments are decoded from the JSON array the
// interface sends, and its result encoded with the record's keys.
#include <map>

#include "app/app.h"

namespace dv {
namespace {

Error badArgs(const std::string& name, size_t want) {
  return Error(name + " takes " + std::to_string(want) +
               (want == 1 ? " argument" : " arguments"));
}

// Decodes argument i as T, with a message naming the operation when it does not fit.
template <typename T>
Result<T> arg(const std::string& name, const Json& args, size_t i) {
  try {
    return args.at(i).get<T>();
  } catch (const std::exception&) {
    return Error("the arguments of " + name + " are not valid");
  }
}

template <typename F>
Operation noArgs(const std::string& name, F f) {
  return [name, f](App& app, const Json& args) -> Result<Json> {
    if (!args.empty()) return badArgs(name, 0);
    return Json(f(app));
  };
}

template <typename A, typename F>
Operation oneArg(const std::string& name, F f) {
  return [name, f](App& app, const Json& args) -> Result<Json> {
    if (args.size() != 1) return badArgs(name, 1);
    auto a = arg<A>(name, args, 0);
    if (!a) return a.error();
    return Json(f(app, *a));
  };
}

std::vector<std::pair<std::string, Operation>> buildOperations() {
  std::vector<std::pair<std::string, Operation>> ops;
  ops.emplace_back("GetSettings", noArgs("GetSettings", [](App& a) { return a.GetSettings(); }));
  ops.emplace_back("SaveSettings", oneArg<Settings>("SaveSettings", [](App& a, const Settings& s) {
                     return a.SaveSettings(s);
                   }));
  ops.emplace_back("TakeRecoveryNotice",
                   noArgs("TakeRecoveryNotice", [](App& a) { return a.TakeRecoveryNotice(); }));
  return ops;
}

}  // namespace

const std::vector<std::pair<std::string, Operation>>& operations() {
  static const auto ops = buildOperations();
  return ops;
}

Result<Json> callOperation(App& app, const std::string& name, const Json& args) {
  static const auto* index = [] {
    auto* m = new std::map<std::string, const Operation*>();
    for (const auto& [n, op] : operations()) (*m)[n] = &op;
    return m;
  }();
  auto it = index->find(name);
  if (it == index->end()) return Error("there is no operation named " + name);
  if (!args.is_array()) return Error("the arguments of " + name + " must be a list");
  try {
    return (*it->second)(app, args);
  } catch (const std::exception& e) {
    // No exception crosses into the bridge; a stray one is reported, not fatal.
    return Error(name + " failed: " + e.what());
  }
}

}  // namespace dv
