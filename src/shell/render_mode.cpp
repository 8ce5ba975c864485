/*
 * Looks for device nodes and reads the environment, then sets the one variable that turns
 * compositing off.
 */
#include "shell/render_mode.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/env.h"
#include "platform/fs.h"

namespace dv {

namespace {

// Mesa's reading of a yes-or-no variable.
bool saysYes(std::string value) {
  // The unsigned char matters: std::tolower is undefined for negative values.
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value == "1" || value == "true" || value == "y" || value == "yes";
}

}  // namespace

bool openGLIsSoftwareOnly(const std::string& driDir, const std::optional<std::string>& alwaysSoftware) {
  if (alwaysSoftware && saysYes(*alwaysSoftware)) return true;
  auto names = fs::listDir(driDir);
  // A folder that cannot be listed counts as one without a device.
  if (!names) return true;
  return std::none_of(names->begin(), names->end(), [](const std::string& n) {
    return n.rfind("renderD", 0) == 0 || n.rfind("card", 0) == 0;
  });
}

bool drawWithoutCompositingWhereSoftwareOnly() {
  if (env::get("WEBKIT_DISABLE_COMPOSITING_MODE") || !openGLIsSoftwareOnly("/dev/dri", env::get("LIBGL_ALWAYS_SOFTWARE")))
    return false;
  // With a last argument of 0, setenv leaves an existing value alone and still returns 0.
  return ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0) == 0;
}

}  // namespace dv
