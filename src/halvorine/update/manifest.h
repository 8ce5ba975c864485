// The release listing: one small JSON document per application naming its newest version,
// its notes and page, and one installer per platform; version comparison; and the strict
// checks a listing's texts pass before any of them becomes part of a file name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/json.h"

namespace halvorine::update {

struct Asset {
  std::string URL;     // "url"
  std::string SHA256;  // "sha256": 64 hexadecimal digits, either case
  int64_t Size = 0;    // "size": bytes, 0 = not given
};

struct Release {
  std::string App;
  std::string Version;  // trimmed, one leading "v" removed
  std::optional<dv::SysTime> PublishedAt;
  std::string Notes;
  std::string Page;
  std::map<std::string, Asset> Assets;  // platform key -> installer
};

// Decodes a listing; throws on a document that is not one (the caller reports it).
void from_json(const dv::Json& j, Asset& a);
void from_json(const dv::Json& j, Release& r);

// The platform keys of this build, most specific first: "linux-amd64", then "linux".
const std::vector<std::string>& platformKeys();

// The first asset under keys (this build's when empty) whose address is not empty.
std::optional<Asset> assetFor(const Release& r, const std::vector<std::string>& keys = {});

// Trimmed, one leading "v" removed.
std::string cleanVersion(const std::string& v);

// -1, 0 or 1: 1.10 > 1.9, 1.2 == 1.2.0, 1.3.0-beta < 1.3.0, 1.3.0+build < 1.3.0.
int compareVersions(const std::string& a, const std::string& b);

// Empty, ending in "-dev", "0.0.0" or "dev" (after trimming).
bool isDev(const std::string& version);

// A version that may become part of a file name: a digit, then at most 63 of letters,
// digits, ".", "+", "~" and "-". Nothing else from a listing reaches a path.
bool safeVersion(const std::string& version);

// The installer's file name taken from its address: the last element of the path (trailing
// "/" removed), cut at the first "?" or "#"; "update" when that leaves nothing, "." or "/".
std::string assetName(const std::string& url);
// A file name that is safe to join to a folder: a letter or digit first, then at most 127
// of letters, digits, ".", "_", "+", "~" and "-"; no "..".
bool safeFileName(const std::string& name);

// RFC 3339, UTC, whole seconds: "2026-12-15T10:00:00Z".
std::string utcSeconds(dv::SysTime t);

}  // namespace halvorine::update
