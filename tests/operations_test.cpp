// Registering an area's methods as bound operations: the argument list comes from the
// method's signature, and every kind of result reaches the interface as JSON or an error.
#include "app/operations.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

struct Pair {
  std::string name;
  int64_t n = 0;
};
void to_json(dv::Json& j, const Pair& p) { j = dv::Json{{"name", p.name}, {"n", p.n}}; }

// An area with one method of each shape.
class Sample {
 public:
  int64_t calls = 0;
  std::string Hello() const { return "hello"; }
  int64_t Add(int64_t a, int64_t b) { return ++calls, a + b; }
  dv::Result<Pair> Make(const std::string& name, int64_t n, const std::vector<std::string>& tags) {
    if (name.empty()) return dv::Error("a name is needed");
    return Pair{name + "/" + std::to_string(tags.size()), n};
  }
  dv::Status Check(bool ok) { return ok ? dv::Status::ok() : dv::Status(dv::Error("not ok")); }
  dv::Result<std::shared_ptr<const Pair>> Shared(bool some) {
    return some ? std::make_shared<const Pair>(Pair{"kept", 1}) : nullptr;
  }
  std::map<std::string, int64_t> Throws() { throw std::runtime_error("boom"); }

  void registerOperations(dv::Operations& all) {
    auto ops = all.area(this);
    ops.add("Hello", &Sample::Hello);
    ops.add("Add", &Sample::Add);
    ops.add("Make", &Sample::Make);
    ops.add("Check", &Sample::Check);
    ops.add("Shared", &Sample::Shared);
    ops.add("Throws", &Sample::Throws);
  }
};

TEST(Operations, ArgumentsFollowTheSignatureAndResultsBecomeJson) {
  Sample area;
  dv::Operations ops;
  area.registerOperations(ops);
  struct Case {
    std::string op, args;
    std::string result;  // JSON text, or empty when an error is expected
    std::string error;
  } cases[] = {
      {"Hello", "[]", R"("hello")", ""},
      {"Add", "[2, 40]", "42", ""},
      {"Make", R"(["a", 3, ["x", "y"]])", R"({"name":"a/2","n":3})", ""},
      {"Check", "[true]", "null", ""},
      {"Shared", "[true]", R"({"name":"kept","n":1})", ""},
      {"Shared", "[false]", "null", ""},
      {"Hello", "[1]", "", "Hello takes 0 arguments"},
      {"Add", "[1]", "", "Add takes 2 arguments"},
      {"Check", "[]", "", "Check takes 1 argument"},
      {"Add", R"([1, "two"])", "", "the arguments of Add are not valid"},
      {"Make", R"(["a", 3, "x"])", "", "the arguments of Make are not valid"},
      {"Make", R"(["", 3, []])", "", "a name is needed"},
      {"Check", "[false]", "", "not ok"},
      {"Throws", "[]", "", "Throws failed: boom"},
      {"Nothing", "[]", "", "there is no operation named Nothing"},
      {"Add", R"({"a":1})", "", "the arguments of Add must be a list"},
  };
  for (const auto& c : cases) {
    auto r = ops.call(c.op, dv::Json::parse(c.args));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.op << " " << c.args << ": " << r.error().message();
      EXPECT_EQ(r->dump(), c.result) << c.op << " " << c.args;
    } else {
      ASSERT_FALSE(r) << c.op << " " << c.args;
      EXPECT_EQ(r.error().message(), c.error) << c.op << " " << c.args;
    }
  }
  EXPECT_EQ(area.calls, 1);  // refused calls never reach the method
}

TEST(Operations, OneNameTwiceIsRefusedAtRegistration) {
  EXPECT_DEATH(
      {
        Sample area;
        dv::Operations ops;
        area.registerOperations(ops);
        area.registerOperations(ops);
      },
      "the operation Hello is registered twice");
}

}  // namespace
