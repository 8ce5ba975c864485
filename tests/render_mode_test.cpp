#include "shell/render_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The device folder as a case lays it out (empty names: a folder with nothing in it; no
// folder at all when absent), and what Mesa is told.
TEST(RenderMode, SoftwareOnlyWithoutAGraphicsDeviceOrWhenMesaIsToldSo) {
  struct Case {
    std::optional<std::vector<std::string>> nodes;
    std::optional<std::string> alwaysSoftware;
    bool softwareOnly;
  } cases[] = {
      {std::nullopt, std::nullopt, true},  // no /dev/dri: a container, a machine without a GPU
      {std::vector<std::string>{}, std::nullopt, true},
      {std::vector<std::string>{"by-path"}, std::nullopt, true},
      {std::vector<std::string>{"card0", "renderD128", "by-path"}, std::nullopt, false},
      {std::vector<std::string>{"renderD128"}, std::nullopt, false},
      {std::vector<std::string>{"card1"}, std::nullopt, false},
      {std::vector<std::string>{"renderD128"}, "1", true},
      {std::vector<std::string>{"renderD128"}, "TRUE", true},
      {std::vector<std::string>{"renderD128"}, "yes", true},
      {std::vector<std::string>{"renderD128"}, "0", false},
      {std::vector<std::string>{"renderD128"}, "false", false},
      {std::vector<std::string>{"renderD128"}, "", false},
  };
  for (const auto& c : cases) {
    dvtest::TempDir tmp;
    std::string dri = tmp / "dri";
    if (c.nodes) {
      std::filesystem::create_directories(dri);
      for (const auto& n : *c.nodes) std::filesystem::create_directories(dri + "/" + n);
    }
    EXPECT_EQ(dv::openGLIsSoftwareOnly(dri, c.alwaysSoftware), c.softwareOnly)
        << (c.nodes ? std::to_string(c.nodes->size()) + " nodes" : "no folder") << ", LIBGL_ALWAYS_SOFTWARE="
        << c.alwaysSoftware.value_or("(unset)");
  }
}

}  // namespace
