#include "platform/json.h"

namespace dv {

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace dv
