// Running two pieces of work at once on a machine that may have two cores.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace dv {

// Runs other on a thread of its own and here on the calling thread, and returns when both
// are done. Without a thread to be had they run one after the other; an exception in
// either is raised here (here's first).
template <typename Other, typename Here>
void beside(Other other, Here here) {
  std::exception_ptr failed;
  std::thread thread;
  try {
    thread = std::thread([&] {
      try {
        other();
      } catch (...) {
        failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    other();
  }
  try {
    here();
  } catch (...) {
    if (thread.joinable()) thread.join();
    throw;
  }
  if (thread.joinable()) thread.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace dv
