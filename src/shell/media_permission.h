// Which requests for capture devices the window grants. Dictation needs the microphone and
// nothing else, and only the interface itself may have it: a request for the camera or the
// screen, or one made while the view shows a page of any other origin, is refused.
#pragma once

#include <string>
#include <string_view>

namespace dv {

// What a getUserMedia request asks for.
struct MediaRequest {
  bool audio = false;
  bool video = false;
  bool display = false;
};

// The origin of an absolute address: its scheme, "://" and its authority (host and port),
// as written. Empty when the address has no authority, or has credentials in it
// ("http://user@host/"), which no page of ours does.
std::string originOf(std::string_view uri);

// True when the page at pageURI may have the request: it is for the microphone alone and
// the page's origin is ours exactly (scheme, host and port).
bool allowMediaRequest(std::string_view pageURI, std::string_view ours, const MediaRequest& request);

}  // namespace dv
