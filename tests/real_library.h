// The library the program carries, read once per test process through the Library area, as
// the program reads it.
#pragma once

#include "app/library.h"

namespace dvtest {

inline dv::Library& realLibrary() {
  static dv::Library* library = new dv::Library();  // never destroyed: shared by every test
  return *library;
}

}  // namespace dvtest

namespace dv {

// For tests written before the library became an area; new tests use dvtest::realLibrary().
inline Result<std::shared_ptr<const Corpus>> loadCorpus() { return dvtest::realLibrary().loadCorpus(); }

}  // namespace dv
