/*
 * Makes sure the configuration folder exists before trying the lock, since the lock file lives
 * inside it and needs it there.
 */
#include "app/instance.h"

#include "app/storage.h"
#include "platform/fs.h"

namespace dv {

Result<FileLock> holdSingleInstance() {
  auto dir = configDir();
  if (!dir) return dir.error();
  if (Status st = fs::makeDirs(*dir, 0700); !st) return st.error();
  auto lock = FileLock::tryAcquire(fs::join(*dir, "dovaren.lock"));
  if (!lock) return Error("dovaren is already running with the data folder " + *dir);
  return lock;
}

}  // namespace dv
