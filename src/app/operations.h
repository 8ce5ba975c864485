// The operations the interface may call, by name. Each area registers its own methods with
// one line, e.g.
//
//   void Library::registerOperations(Operations& all) {
//     auto ops = all.area(this);
//     ops.add("GetSutta", &Library::GetSutta);
//   }
//
// The argument list is taken from the method's signature: the JSON array the interface
// sends must have one element per parameter, each decodable as the parameter's type. The
// result may be a plain value, a Result<T> or a Status; a shared_ptr result is sent as the
// record it points to.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/error.h"
#include "platform/json.h"

namespace dv {

class Operations {
 public:
  // Takes the JSON array of arguments; gives the JSON result or an error in the system's words.
  using Handler = std::function<Result<Json>(const Json& args)>;

  template <typename Area>
  class AreaOps;

  // Registration of one area object's methods.
  template <typename Area>
  AreaOps<Area> area(Area* self) { return AreaOps<Area>(*this, self); }

  // Registers a handler under a name. Two handlers for one name are a mistake in the
  // program: the process ends at once, naming the operation.
  void addHandler(const std::string& name, Handler h);

  // Runs one operation. Unknown names, arguments that are not a list, a wrong number of
  // arguments and undecodable arguments give the errors the interface shows.
  Result<Json> call(const std::string& name, const Json& args) const;

  bool has(const std::string& name) const { return handlers_.count(name) > 0; }

  // No person types more than this into one text; a longer text argument is refused
  // before the operation runs. limitText sets a tighter limit for one operation (a search
  // query, say), in characters.
  static constexpr size_t kMaxTextChars = 100000;
  void limitText(const std::string& name, size_t maxChars) { textLimits_[name] = maxChars; }

  // The largest request that may carry one call (its JSON arguments), in bytes; the bridge
  // refuses a larger one before reading it. limitBody allows one operation more.
  static constexpr size_t kMaxCallBytes = 1 << 20;
  void limitBody(const std::string& name, size_t maxBytes) { bodyLimits_[name] = maxBytes; }
  size_t bodyLimit(const std::string& name) const {
    auto it = bodyLimits_.find(name);
    return it == bodyLimits_.end() ? kMaxCallBytes : it->second;
  }

 private:
  std::map<std::string, Handler> handlers_;
  std::map<std::string, size_t> textLimits_;
  std::map<std::string, size_t> bodyLimits_;
};

namespace ops_detail {

Error wrongArity(const std::string& name, size_t want);
Error invalidArguments(const std::string& name);

template <typename T>
Result<Json> toJson(T&& v) {
  return Json(std::forward<T>(v));
}
template <typename T>
Result<Json> toJson(std::shared_ptr<T>&& p) {
  return p ? Json(*p) : Json(nullptr);
}
template <typename T>
Result<Json> toJson(Result<T>&& r) {
  if (!r) return r.error();
  return toJson(std::move(*r));
}
inline Result<Json> toJson(Status&& st) {
  if (!st) return st.error();
  return Json(nullptr);
}

// Decodes args[I] for every parameter into a tuple; false when one does not fit.
template <typename Tuple, size_t... I>
bool decodeArgs(const Json& args, Tuple& out, std::index_sequence<I...>) {
  try {
    ((std::get<I>(out) = args.at(I).template get<std::tuple_element_t<I, Tuple>>()), ...);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ops_detail

template <typename Area>
class Operations::AreaOps {
 public:
  AreaOps(Operations& all, Area* self) : all_(all), self_(self) {}

  template <typename R, typename... A>
  void add(const std::string& name, R (Area::*method)(A...)) {
    all_.addHandler(name, bind<R, A...>(name, method));
  }
  template <typename R, typename... A>
  void add(const std::string& name, R (Area::*method)(A...) const) {
    all_.addHandler(name, bind<R, A...>(name, method));
  }

 private:
  template <typename R, typename... A, typename M>
  Handler bind(const std::string& name, M method) {
    Area* self = self_;
    return [name, self, method](const Json& args) -> Result<Json> {
      if (args.size() != sizeof...(A)) return ops_detail::wrongArity(name, sizeof...(A));
      std::tuple<std::decay_t<A>...> decoded;
      if (!ops_detail::decodeArgs(args, decoded, std::index_sequence_for<A...>{}))
        return ops_detail::invalidArguments(name);
      auto run = [&](auto&... a) -> R { return (self->*method)(a...); };
      if constexpr (std::is_void_v<R>) {
        std::apply(run, decoded);
        return Json(nullptr);
      } else {
        return ops_detail::toJson(std::apply(run, decoded));
      }
    };
  }

  Operations& all_;
  Area* self_;
};

}  // namespace dv
