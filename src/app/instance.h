// One running program per data folder, so data.json never has two writers.
#pragma once

#include "platform/error.h"
#include "platform/filelock.h"

namespace dv {

// Takes the lock "dovaren.lock" in the configuration folder without waiting; the error
// says plainly that another copy of the program is using that folder.
Result<FileLock> holdSingleInstance();

}  // namespace dv
