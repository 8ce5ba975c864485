/*
 * Hands bytes to the user by one of two routes: written to the path picked in the shell's save
 * dialog, or carried as text in a JSON object. On the first route, errors from the dialog and from
 * the write come back unchanged. On the second, to_json copies the data field as it stands, so it
 * must already hold the output of base64Encode.
 */
#include "app/saving.h"

#include "app/app.h"
#include "platform/fs.h"

namespace dv {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

Result<std::string> saveThroughDialog(ShellHost* host, const std::string& title, const std::string& defaultName,
                                      std::string_view bytes, mode_t mode, const std::string& noDialog,
                                      const FileFilter& filter) {
  if (!host) return Error("the window is not ready");
  if (!host->hasSaveDialog()) return Error(noDialog);
  auto path = host->saveDialog(title, defaultName, filter);
  if (!path) return path.error();
  // A blank path counts as success, so callers must test for empty text before reporting a saved
  // file.
  if (blank(*path)) return std::string();
  if (Status st = fs::writeFileAtomic(*path, bytes, mode); !st) return st.error();
  return *path;
}

void to_json(Json& j, const FileDownload& d) {
  j = Json::object();
  j["fileName"] = d.fileName;
  j["type"] = d.type;
  j["data"] = d.data;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += kDigits[v >> 6 & 63];
    out += kDigits[v & 63];
  }
  size_t left = bytes.size() - i;
  if (left > 0) {
    // One byte left, "M", gives "TQ=="; two left, "Ma", give "TWE=".
    unsigned v = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += left == 2 ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace dv
