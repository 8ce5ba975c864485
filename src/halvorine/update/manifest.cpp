/*
 * Turns a release listing's JSON into a Release, orders version texts and vets the names that go
 * into file paths. Decoding runs from the Release conversion down to one Asset conversion per
 * platform entry, and an exception thrown on the way rejects the whole listing. compareVersions
 * splits both texts with splitVersion and settles on the first part that differs, looking at
 * suffixes only when the parts tie. Nothing here keeps changing state: the patterns and key lists
 * are constants built on first use.
 */
#include "halvorine/update/manifest.h"

#include <ctime>

#include <re2/re2.h>

namespace halvorine::update {
namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// An absent key and a null both give "", so callers cannot tell either from an empty text.
std::string text(const dv::Json& j, const char* key) {
  std::string out;
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<std::string>();
  return out;
}

struct VersionParts {
  std::vector<std::string> parts;
  std::string suffix;
  bool hasSuffix = false;
};

// "1.3.0-rc+5" gives the parts 1, 3, 0 and the suffix "rc+5", as only the first "-" or "+" cuts.
// When nothing stands before the cut, parts stays empty.
VersionParts splitVersion(const std::string& v) {
  VersionParts out;
  std::string s = trim(cleanVersion(v));
  size_t cut = s.find_first_of("-+");
  std::string core = s.substr(0, cut);
  if (cut != std::string::npos) {
    out.suffix = s.substr(cut + 1);
    out.hasSuffix = true;
  }
  if (core.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    out.parts.push_back(core.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

bool wholeNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int comparePart(const std::string& a, const std::string& b) {
  // An empty part passes as a number and ends up equal to "0", which is how 1.2 equals 1.2.0. If
  // either part holds anything but digits, both are compared as plain text.
  if ((!a.empty() && !wholeNumber(a)) || (!b.empty() && !wholeNumber(b))) return sign(a.compare(b));
  // Whole numbers of any length: strip leading zeros, then the longer is the larger.
  auto norm = [](const std::string& s) {
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? std::string() : s.substr(nz);
  };
  std::string x = norm(a), y = norm(b);
  // "10" against "9": the lengths 2 and 1 already decide, with no conversion to an integer that
  // could overflow.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return sign(x.compare(y));
}

}  // namespace

void from_json(const dv::Json& j, Asset& a) {
  dv::expectObject(j);
  a = Asset{};
  a.URL = text(j, "url");
  // Only trimmed here; Updater::fetch checks for 64 hexadecimal digits before it downloads.
  a.SHA256 = trim(text(j, "sha256"));
  dv::readField(j, "size", a.Size);
}

void from_json(const dv::Json& j, Release& r) {
  if (!j.is_object()) throw std::invalid_argument("the listing is not a JSON object");
  r = Release{};
  r.App = text(j, "app");
  r.Version = cleanVersion(text(j, "version"));
  std::string published = text(j, "publishedAt");
  // A missing or blank time leaves PublishedAt unset, while one that cannot be parsed rejects the
  // listing.
  if (!trim(published).empty()) {
    dv::SysTime t;
    if (!dv::parseRfc3339(trim(published), &t))
      throw std::invalid_argument("publishedAt is not a time: " + published);
    r.PublishedAt = t;
  }
  r.Notes = text(j, "notes");
  r.Page = text(j, "page");
  auto it = j.find("assets");
  if (it != j.end() && !it->is_null()) {
    if (!it->is_object()) throw std::invalid_argument("assets is not an object");
    for (const auto& [key, value] : it->items()) r.Assets[key] = value.get<Asset>();
  }
}

const std::vector<std::string>& platformKeys() {
#if defined(__x86_64__)
  static const std::vector<std::string> keys = {"linux-amd64", "linux"};
#elif defined(__aarch64__)
  static const std::vector<std::string> keys = {"linux-arm64", "linux"};
#else
  static const std::vector<std::string> keys = {"linux"};
#endif
  return keys;
}

std::optional<Asset> assetFor(const Release& r, const std::vector<std::string>& keys) {
  // An entry with an empty address is passed over, so a blank "linux-amd64" still falls back to
  // "linux".
  for (const auto& key : keys.empty() ? platformKeys() : keys) {
    auto it = r.Assets.find(key);
    if (it != r.Assets.end() && !it->second.URL.empty()) return it->second;
  }
  return std::nullopt;
}

std::string cleanVersion(const std::string& v) {
  std::string s = trim(v);
  if (!s.empty() && s[0] == 'v') s = s.substr(1);
  // Trimmed again because removing the "v" can expose a space: "v 1.2" becomes "1.2".
  return trim(s);
}

int compareVersions(const std::string& a, const std::string& b) {
  VersionParts x = splitVersion(a), y = splitVersion(b);
  size_t n = std::max(x.parts.size(), y.parts.size());
  for (size_t i = 0; i < n; ++i) {
    std::string p = i < x.parts.size() ? x.parts[i] : "";
    std::string q = i < y.parts.size() ? y.parts[i] : "";
    if (int c = comparePart(p, q); c != 0) return c;
  }
  // Reached only when the parts tie. A suffix ranks below none, and two suffixes compare as plain
  // text, so "beta" comes before "rc".
  if (!x.hasSuffix && !y.hasSuffix) return 0;
  if (x.hasSuffix && !y.hasSuffix) return -1;
  if (!x.hasSuffix && y.hasSuffix) return 1;
  return sign(x.suffix.compare(y.suffix));
}

bool isDev(const std::string& version) {
  std::string v = trim(version);
  // The length test keeps v.size() - 4 from wrapping round on short texts.
  return v.empty() || (v.size() >= 4 && v.compare(v.size() - 4, 4, "-dev") == 0) || v == "0.0.0" ||
         v == "dev";
}

bool safeVersion(const std::string& version) {
  static const re2::RE2 pattern(R"([0-9][0-9A-Za-z.+~-]{0,63})");
  // The pattern admits single dots and so also "..", which needs a test of its own.
  return re2::RE2::FullMatch(version, pattern) && version.find("..") == std::string::npos;
}

std::string assetName(const std::string& url) {
  std::string path = url;
  if (size_t scheme = path.find("://"); scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  // Cut before the trailing slashes go, so that a "/" inside the query is not taken for part of
  // the path: "/a/b.deb?x=/c" yields "b.deb".
  size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path = path.substr(0, cut);
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "/") return "update";
  return name;
}

bool safeFileName(const std::string& name) {
  static const re2::RE2 pattern(R"([A-Za-z0-9][A-Za-z0-9._+~-]{0,127})");
  return re2::RE2::FullMatch(name, pattern) && name.find("..") == std::string::npos;
}

std::string utcSeconds(dv::SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace halvorine::update
