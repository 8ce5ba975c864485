// The bridge's view of App: each operation's arguments are decoded from the JSON array the
// interface sends, and its result encoded with the record's keys.
#include <map>

#include "app/app.h"
#include "app/search.h"
#include "app/updates.h"

namespace dv {
namespace {

// Picks the singular only for one: "GetSutta takes 1 argument", but "GetSettings takes 0
// arguments".
Error badArgs(const std::string& name, size_t want) {
  return Error(name + " takes " + std::to_string(want) +
               (want == 1 ? " argument" : " arguments"));
}

// Decodes argument i as T, with a message naming the operation when it does not fit.
template <typename T>
Result<T> arg(const std::string& name, const Json& args, size_t i) {
  // Both at(), when the index is out of range, and get(), when the type does not fit, report by
  // throwing. Catching here lets a wrapper return an ordinary error that names the operation; the
  // exception's own text is dropped.
  try {
    return args.at(i).get<T>();
  } catch (const std::exception&) {
    return Error("the arguments of " + name + " are not valid");
  }
}

// Results may be a plain value, a Result<T> or a Status; all become JSON or an error.
template <typename T>
Result<Json> toResult(T&& v) { return Json(std::forward<T>(v)); }
// Chosen only for a temporary Result, which is why the wrappers pass the call's return value
// straight in. A Result held in a named variable would fall to the general overload above and be
// treated as a plain value.
template <typename T>
Result<Json> toResult(Result<T>&& r) {
  if (!r) return r.error();
  // A shared document needs two dereferences, one for the Result and one for the pointer, so that
  // the document itself is encoded. The pointer must not be null when the Result holds a value.
  if constexpr (std::is_same_v<T, std::shared_ptr<const Document>>)
    return Json(**r);
  else
    return Json(*r);
}
// A Status has no value to send, so success becomes JSON null and the caller can still tell it
// from an error.
inline Result<Json> toResult(Status&& st) {
  if (!st) return st.error();
  return Json(nullptr);
}

// The name and the callable are captured by value because the Operation outlives this call, inside
// the table.
template <typename F>
Operation noArgs(const std::string& name, F f) {
  return [name, f](App& app, const Json& args) -> Result<Json> {
    if (!args.empty()) return badArgs(name, 0);
    return toResult(f(app));
  };
}

// A is written out at each use, since it cannot be deduced from a lambda; F is deduced. The count
// is checked before decoding, so an extra argument is refused and not ignored.
template <typename A, typename F>
Operation oneArg(const std::string& name, F f) {
  return [name, f](App& app, const Json& args) -> Result<Json> {
    if (args.size() != 1) return badArgs(name, 1);
    auto a = arg<A>(name, args, 0);
    if (!a) return a.error();
    return toResult(f(app, *a));
  };
}

// Each name appears twice, as the key that callOperation looks up and as the text in argument
// errors. Keep the two the same when adding an entry.
std::vector<std::pair<std::string, Operation>> buildOperations() {
  std::vector<std::pair<std::string, Operation>> ops;
  ops.emplace_back("GetSettings", noArgs("GetSettings", [](App& a) { return a.GetSettings(); }));
  ops.emplace_back("SaveSettings", oneArg<Settings>("SaveSettings", [](App& a, const Settings& s) {
                     return a.SaveSettings(s);
                   }));
  ops.emplace_back("TakeRecoveryNotice",
                   noArgs("TakeRecoveryNotice", [](App& a) { return a.TakeRecoveryNotice(); }));
  using Str = std::string;
  ops.emplace_back("GetCorpusInfo", noArgs("GetCorpusInfo", [](App& a) { return a.GetCorpusInfo(); }));
  ops.emplace_back("ListCollections", noArgs("ListCollections", [](App& a) { return a.ListCollections(); }));
  ops.emplace_back("ListSuttas", oneArg<Str>("ListSuttas", [](App& a, const Str& c) { return a.ListSuttas(c); }));
  ops.emplace_back("GetSutta", oneArg<Str>("GetSutta", [](App& a, const Str& id) { return a.GetSutta(id); }));
  // The whole list is one argument, so the call arrives as an array within an array: [["a","b"]]
  // has size 1 and passes the count check, while ["a","b"] is refused.
  ops.emplace_back("ResolveCitations",
                   oneArg<std::vector<Str>>("ResolveCitations", [](App& a, const std::vector<Str>& refs) {
                     return a.ResolveCitations(refs);
                   }));
  ops.emplace_back("ListDocuments", noArgs("ListDocuments", [](App& a) { return a.ListDocuments(); }));
  ops.emplace_back("GetDocument", oneArg<Str>("GetDocument", [](App& a, const Str& id) { return a.GetDocument(id); }));
  ops.emplace_back("OpenOriginal", oneArg<Str>("OpenOriginal", [](App& a, const Str& id) { return a.OpenOriginal(id); }));
  ops.emplace_back("ListPeople", noArgs("ListPeople", [](App& a) { return a.ListPeople(); }));
  ops.emplace_back("GetPerson", oneArg<Str>("GetPerson", [](App& a, const Str& id) { return a.GetPerson(id); }));
  ops.emplace_back("ListTerms", noArgs("ListTerms", [](App& a) { return a.ListTerms(); }));
  ops.emplace_back("GetTerm", oneArg<Str>("GetTerm", [](App& a, const Str& id) { return a.GetTerm(id); }));
  // The return type is spelled out because the body returns either an Error or the hits, and a
  // lambda cannot deduce one type from both.
  ops.emplace_back("SearchLibrary", oneArg<Str>("SearchLibrary", [](App&, const Str& q) -> Result<std::vector<SearchHit>> {
                     auto c = loadCorpus();
                     if (!c) return c.error();
                     return SearchLibrary(**c, q);
                   }));
  // --- updates (app/updates.h)
  ops.emplace_back("GetUpdateStatus", noArgs("GetUpdateStatus", [](App& a) { return a.updates().GetUpdateStatus(); }));
  ops.emplace_back("CheckForUpdate", noArgs("CheckForUpdate", [](App& a) { return a.updates().CheckForUpdate(); }));
  ops.emplace_back("SkipUpdate", noArgs("SkipUpdate", [](App& a) { return a.updates().SkipUpdate(); }));
  ops.emplace_back("SetUpdateChecks", oneArg<bool>("SetUpdateChecks", [](App& a, bool on) { return a.updates().SetUpdateChecks(on); }));
  ops.emplace_back("DownloadUpdate", noArgs("DownloadUpdate", [](App& a) { return a.updates().DownloadUpdate(); }));
  ops.emplace_back("InstallUpdate", noArgs("InstallUpdate", [](App& a) { return a.updates().InstallUpdate(); }));
  ops.emplace_back("OpenReleasePage", noArgs("OpenReleasePage", [](App& a) { return a.updates().OpenReleasePage(); }));
  return ops;
}

}  // namespace

// Built on the first call and constant afterwards, which callOperation relies on: its index keeps
// pointers to the elements of this vector.
const std::vector<std::pair<std::string, Operation>>& operations() {
  static const auto ops = buildOperations();
  return ops;
}

Result<Json> callOperation(App& app, const std::string& name, const Json& args) {
  // Built once, on the first call. Were a name listed twice, the later entry would replace the
  // earlier one here.
  static const auto* index = [] {
    auto* m = new std::map<std::string, const Operation*>();
    for (const auto& [n, op] : operations()) (*m)[n] = &op;
    return m;
  }();
  auto it = index->find(name);
  if (it == index->end()) return Error("there is no operation named " + name);
  // The wrappers count and index args as an array, so anything else has to be turned away before
  // they run.
  if (!args.is_array()) return Error("the arguments of " + name + " must be a list");
  try {
    return (*it->second)(app, args);
  } catch (const std::exception& e) {
    // No exception crosses into the bridge; a stray one is reported, not fatal.
    return Error(name + " failed: " + e.what());
  }
}

}  // namespace dv
