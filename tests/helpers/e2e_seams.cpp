// The seams of the end-to-end build of the program (dovaren_e2e): release downloads, the
// release listing and model weights come from a local stand-in host, named by the
// environment, and small stand-in weights count as complete. Linked only into that test
// executable; the program itself defines none of these hooks.
//
//   DOVAREN_E2E_HOST          base address of the stand-in host (tests/fakes/download_server.py)
//   DOVAREN_E2E_LEAST_WEIGHTS least size of a complete weights file, in bytes
#include <cstdlib>
#include <string>

#include "halvorine/engine/binaries.h"
#include "halvorine/engine/config.h"

namespace halvorine::engine {

const engineTestSeam* engineTestSeamHook() {
  static const engineTestSeam seam = [] {
    engineTestSeam s;
    s.releaseBase = s.listingBase = envTrimmed("DOVAREN_E2E_HOST");
    return s;
  }();
  return seam.releaseBase.empty() ? nullptr : &seam;
}

const catalogueTestSeam* catalogueTestSeamHook() {
  static const catalogueTestSeam seam = [] {
    catalogueTestSeam s;
    s.hubBase = envTrimmed("DOVAREN_E2E_HOST");
    s.leastWeightsSize = std::atoll(envTrimmed("DOVAREN_E2E_LEAST_WEIGHTS").c_str());
    return s;
  }();
  return seam.hubBase.empty() ? nullptr : &seam;
}

}  // namespace halvorine::engine
