// Keeping a file the user asked for (the journal's export, a guide's original): in the
// window, where the shell's save dialog asks for the place and the file is written there
// atomically; with --serve, where there is no dialog, the interface is told so and offers
// the file to the browser as a download instead.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace dv {

class ShellHost;

// A kind of file a save dialog offers: its name as shown and the patterns its files match.
struct FileFilter {
  std::string name;  // "Markdown (*.md)"
  std::vector<std::string> patterns;  // "*.md"
};

// Asks through host's save dialog where to keep bytes and writes them there (beside the
// target, then renamed over it, so a failed write leaves a file that was there untouched).
// The chosen path, or empty text when the user cancelled. Fails with "the window is not
// ready" before there is a host, and with noDialog where the host has no dialog.
Result<std::string> saveThroughDialog(ShellHost* host, const std::string& title, const std::string& defaultName,
                                      std::string_view bytes, mode_t mode, const std::string& noDialog,
                                      const FileFilter& filter = {});

// A binary file handed to the browser as a download: "fileName", "type" (its media type)
// and "data" (the bytes in standard Base64).
struct FileDownload {
  std::string fileName;
  std::string type;
  std::string data;
};
void to_json(Json& j, const FileDownload& d);

// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);

}  // namespace dv
