// How the window's view draws its page. WebKit composites the page's layers through OpenGL.
// On a machine without a graphics device that OpenGL is Mesa's software rasteriser, which
// compiles shaders the first time each kind of content is drawn: the first switch to
// another tab then waits for them (0.3 to 1.9 s, against 0.12 s with the page drawn
// straight into the window), and setting it up makes the window open later. On such a
// machine the page is drawn directly, without compositing.
#pragma once

#include <optional>
#include <string>

namespace dv {

// True when OpenGL here can only be software: driDir (the system's is /dev/dri) holds no
// graphics device node ("renderD…" or "card…"), or Mesa is told to draw in software
// (alwaysSoftware, the value of LIBGL_ALWAYS_SOFTWARE, is "1", "true", "y" or "yes").
bool openGLIsSoftwareOnly(const std::string& driDir, const std::optional<std::string>& alwaysSoftware);

// Where OpenGL can only be software, tells the web engine to draw without compositing
// (WEBKIT_DISABLE_COMPOSITING_MODE, which its processes read from the environment), unless
// the variable is set already. Changes the environment: call it before any thread starts.
// True when it was told.
bool drawWithoutCompositingWhereSoftwareOnly();

}  // namespace dv
