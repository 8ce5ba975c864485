// Files and folders: the XDG folders, atomic writes, whole-file reads, listing and removal.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/error.h"

namespace dv::fs {

// $XDG_CONFIG_HOME or ~/.config; $XDG_CACHE_HOME or ~/.cache. Errors when neither the
// variable nor a home folder is known.
Result<std::string> userConfigDir();
Result<std::string> userCacheDir();

// Creates path and its missing parents with the given mode.
Status makeDirs(const std::string& path, mode_t mode);

// Reads a whole file. A missing file gives an error whose code is ErrorCode::kNotFound.
Result<std::string> readFile(const std::string& path);

// Writes data to path so that readers see the old file or the new one, never a part:
// a temporary ".tmp-" file in the same folder is written, flushed to disk, closed, given
// the permissions, then renamed over the target. On failure the temporary file is gone and
// the target untouched.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t perm);

bool exists(const std::string& path);
std::string join(const std::string& a, const std::string& b);
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);

// The text of errno as a message in the program's style ("open x: no such file or
// directory").
Error sysError(const std::string& what, int err);

}  // namespace dv::fs

namespace dv::fs {

// The names of the entries of a folder (not "." and ".."), sorted by byte order. A missing
// folder gives an error whose code is ErrorCode::kNotFound.
Result<std::vector<std::string>> listDir(const std::string& path);

// Removes a file. A file that is already gone is not an error.
Status removeFile(const std::string& path);

}  // namespace dv::fs
