/*
 * Decides a capture request by comparing text: the page's address is cut down to its origin, which
 * must equal ours.
 */
#include "shell/media_permission.h"

namespace dv {

std::string originOf(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  auto end = uri.find_first_of("/?#", sep + 3);
  if (end == std::string_view::npos) end = uri.size();
  std::string_view authority = uri.substr(sep + 3, end - sep - 3);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "";
  return std::string(uri.substr(0, end));
}

bool allowMediaRequest(std::string_view pageURI, std::string_view ours, const MediaRequest& request) {
  if (!request.audio || request.video || request.display) return false;
  // originOf returns an empty string for an address it rejects, so an empty ours must not match.
  return !ours.empty() && originOf(pageURI) == ours;
}

}  // namespace dv
