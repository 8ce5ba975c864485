#include "shell/media_permission.h"

#include <gtest/gtest.h>

namespace {

using dv::MediaRequest;

constexpr const char* kOurs = "http://dv-0123456789abcdef.localhost:43117";

TEST(MediaPermission, OnlyTheMicrophoneAloneForOurOwnPage) {
  const MediaRequest mic{.audio = true};
  struct Case {
    const char* page;
    MediaRequest request;
    bool allowed;
  } cases[] = {
      {"http://dv-0123456789abcdef.localhost:43117/", mic, true},
      {"http://dv-0123456789abcdef.localhost:43117/launch/secret", mic, true},
      {"http://dv-0123456789abcdef.localhost:43117", mic, true},
      {"http://dv-0123456789abcdef.localhost:43117?x=1", mic, true},
      {"http://dv-0123456789abcdef.localhost:43117/#reader", mic, true},
      // anything but the microphone alone, even from our page
      {"http://dv-0123456789abcdef.localhost:43117/", {.video = true}, false},
      {"http://dv-0123456789abcdef.localhost:43117/", {.audio = true, .video = true}, false},
      {"http://dv-0123456789abcdef.localhost:43117/", {.display = true}, false},
      {"http://dv-0123456789abcdef.localhost:43117/", {.audio = true, .display = true}, false},
      {"http://dv-0123456789abcdef.localhost:43117/", {}, false},
      // another origin: scheme, host and port must all be ours
      {"https://dv-0123456789abcdef.localhost:43117/", mic, false},
      {"http://dv-0123456789abcdef.localhost:43118/", mic, false},
      {"http://dv-0123456789abcdef.localhost:4311/", mic, false},
      {"http://dv-0123456789abcdef.localhost:431170/", mic, false},
      {"http://dv-0123456789abcdef.localhost/", mic, false},
      {"http://dv-fedcba9876543210.localhost:43117/", mic, false},
      {"http://127.0.0.1:43117/", mic, false},
      {"http://dv-0123456789abcdef.localhost:43117.example.org/", mic, false},
      {"http://dv-0123456789abcdef.localhost:43117@example.org/", mic, false},
      {"http://user@dv-0123456789abcdef.localhost:43117/", mic, false},
      {"blob:http://dv-0123456789abcdef.localhost:43117/5f0c", mic, false},
      {"about:blank", mic, false},
      {"", mic, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dv::allowMediaRequest(c.page, kOurs, c.request), c.allowed)
        << c.page << " audio=" << c.request.audio << " video=" << c.request.video
        << " display=" << c.request.display;
  }
  // Before the bridge has an origin, nothing is ours.
  EXPECT_FALSE(dv::allowMediaRequest("", "", mic));
}

TEST(MediaPermission, OriginIsSchemeAndAuthority) {
  EXPECT_EQ(dv::originOf("http://a.localhost:8/x/y?z#w"), "http://a.localhost:8");
  EXPECT_EQ(dv::originOf("http://a.localhost:8#w"), "http://a.localhost:8");
  EXPECT_EQ(dv::originOf("http:///x"), "");
  EXPECT_EQ(dv::originOf("data:text/html,<p>"), "");
  EXPECT_EQ(dv::originOf("://host/"), "");
}

}  // namespace
