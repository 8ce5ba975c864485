// dovaren: a desktop companion for the study and practice of early Buddhism.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/instance.h"
#include "halvorine/update/launch.h"
#include "shell/bridge.h"
#include "shell/render_mode.h"
#include "shell/serve.h"
#include "shell/window_module.h"
#include "platform/env.h"
#include "platform/timings.h"

namespace {

void usage() {
  std::printf(
      "usage: dovaren [--serve]\n"
      "  (no option)  open the dovaren window\n"
      "  --serve      run without a window and print the address to open in a browser\n"
      "  --version    print the version\n");
}

}  // namespace

int main(int argc, char** argv) {
  dv::timings::mark("main begins");
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      serve = true;
    } else if (a == "--version") {
      std::printf("dovaren %s\n", DOVAREN_VERSION);
      return 0;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "Error: unknown option %s\n", a.c_str());
      usage();
      return 2;
    }
  }
#ifdef DOVAREN_HAVE_WINDOW
  // Before any thread starts, since it sets the environment the window's web engine reads.
  if (!serve && dv::drawWithoutCompositingWhereSoftwareOnly() && !dv::env::get("DOVAREN_DEBUG").value_or("").empty())
    std::fprintf(stderr, "dovaren: no graphics device; the window draws its page without compositing\n");
#endif
  std::signal(SIGPIPE, SIG_IGN);  // a page closed mid-response must not end the program
  // A file-size limit (ulimit -f) must fail a save, not end the program: writes beyond it
  // then fail with EFBIG, which the store reports.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every waiting connection and event stream holds a descriptor; take what the system
  // allows rather than the small default.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  auto instance = dv::holdSingleInstance();
  if (!instance) {
    std::fprintf(stderr, "Error: %s\n", instance.error().message().c_str());
    return 1;
  }

  // A stop signal that comes while the program starts (before runServe waits for it) must
  // still end it through its shutdown, not at once.
  if (serve) dv::catchStopSignals();
  int rc = 0;
  {
    dv::App app;
    dv::timings::mark("application built");
    // Reading and indexing the library is the longest step of a start: begin it before
    // the bridge and the window (start-up asks again; the load runs once).
    app.library().loadInBackground();
    dv::Bridge bridge(app);
    if (serve) {
      rc = dv::runServe(app, bridge);
    } else {
#ifdef DOVAREN_HAVE_WINDOW
      std::string error;
      rc = dv::openWindow(app, bridge, &error);
      if (!error.empty()) std::fprintf(stderr, "Error: %s\n", error.c_str());
#else
      std::fprintf(stderr, "Error: this build has no window; run dovaren --serve\n");
      return 1;
#endif
    }
  }
  // An installed update: once the application has shut down, the new program takes this
  // one's place with the same arguments. The instance lock is close-on-exec, so the new
  // program can take it.
  if (auto st = halvorine::update::restartIfRequested(argv); !st)
    std::fprintf(stderr, "Error: %s\n", st.message().c_str());
  return rc;
}
