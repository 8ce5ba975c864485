// A second program that uses the shared server: makes its model ready, says whether it
// started the server or attached to it, and stops when its standard input closes (or
// "ensure" arrives again, to make the model ready once more).
#include <unistd.h>

#include <iostream>
#include <string>

#include "halvorine/engine/runtime.h"

using namespace halvorine::engine;

int main(int argc, char** argv) {
  Config c;
  c.App = argc > 1 ? argv[1] : "helper";
  c.family.Name = "Test";
  c.family.Variants = {Variant{"tiny.gguf", "", "Tiny 1B", 4, 0, 1000}};
  c.family.Context = 4096;
  c.family.Reasoning = "off";
  auto rt = Runtime::New(c);
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "ensure") continue;
    auto st = rt->Ensure(dv::Context::background(), nullptr);
    auto rec = readRegistry().first;
    if (st)
      std::cout << (rt->isOwner() ? "owner " : "attached ") << rec.PID << std::endl;
    else
      std::cout << "error " << st.message() << std::endl;
  }
  rt->Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
