// Start-up timings for whoever tunes the program's start: with DOVAREN_TIMINGS set, each
// mark writes one line to standard error: the milliseconds since the start of the process
// (the clock tick the kernel records for it, so the dynamic loader's share shows before the
// first mark), what happened, and the processor time of the process and of the calling
// thread (the figures that hold on a busy machine). Without it a mark costs one load of a
// flag.
#pragma once

namespace dv::timings {

// Whether DOVAREN_TIMINGS is set (read once).
bool enabled();
// Writes what with the time since the process started, when enabled.
void mark(const char* what);

}  // namespace dv::timings
