// Saves the user data in a loop, as fast as it can, printing each value once its save has
// returned. The crash-safety test kills it at random moments and checks what is on disk.
#include <cstdio>

#include "app/storage.h"

int main() {
  dv::Store store{dv::configDir()};
  std::string padding(20000, 'x');  // a file of some size makes a torn write likely if one could happen
  for (long i = 1;; ++i) {
    dv::Status st = store.mutate([&](dv::StoredData& d) {
      d.sits.clear();
      dv::Sit s;
      s.id = "sit";
      s.minutes = i;
      s.note = padding;
      d.sits.push_back(s);
    });
    if (!st) {
      std::fprintf(stderr, "%s\n", st.message().c_str());
      return 1;
    }
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
}
