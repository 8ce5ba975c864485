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

// Reads a whole file that must be a regular file of at most maxBytes: a pipe, a device or
// a folder is refused without waiting on it, and a larger file is refused before it is
// read. A missing file gives an error whose code is ErrorCode::kNotFound.
Result<std::string> readRegularFile(const std::string& path, size_t maxBytes);

// Writes data to path so that readers see the old file or the new one, never a part:
// a temporary ".tmp-" file in the same folder is written, flushed to disk, closed, given
// the permissions, then renamed over the target. On failure the temporary file is gone and
// the target untouched. When path is a symbolic link, the file it leads to is the one
// replaced (the temporary file then sits beside that file), so the link stays a link.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t perm);

// Whether a name is one of writeFileAtomic's temporary files.
bool isTemporaryName(const std::string& name);

// Removes the temporary files of writeFileAtomic in folder that no write of this process
// is using: they were left by a write that was cut off (a crash, a kill). Only for a
// folder that no other process writes in. Returns how many were removed.
int removeStaleTemporaries(const std::string& folder);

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
