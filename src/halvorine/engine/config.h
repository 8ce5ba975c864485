// The catalogue of model weights and the configuration of one runtime.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvorine::engine {

// One downloadable weights file (GGUF).
struct Variant {
  std::string File;  // name in the models folder; also the model's identity to the server
  std::string URL;   // empty: cannot be downloaded
  std::string Label;
  int64_t MinSize = 0;      // a shorter file is absent or unfinished
  int64_t MinBudget = 0;    // least memory budget at which this variant is chosen
  int64_t ApproxBytes = 0;  // for display

  // File without one trailing ".gguf".
  std::string ID() const;
};

struct Family {
  std::string Name;
  std::vector<Variant> Variants;  // smallest to largest
  int Context = 0;
  std::string Reasoning;
  std::map<std::string, std::string> Sampling;
};

struct Config {
  std::string App;
  std::string EnvPrefix;  // empty: derived from App
  Family family;
  int MaxTokens = 0;
  int MaxHistoryChars = 0;
  std::vector<std::string> LegacyDirs;

  // EnvPrefix, else App upper-cased with "-" turned into "_".
  std::string envPrefix() const;
};

// The address in front of the hub's "/<repository>/resolve/main/<file>" paths.
extern const char* const kHubBase;

// Test builds define this function to fetch weights from a local server and to accept
// small stand-in weights files. The program itself never defines it, so a product build
// honours none of it.
struct catalogueTestSeam {
  std::string hubBase;           // in place of kHubBase
  int64_t leastWeightsSize = 0;  // when above 0, caps every variant's MinSize
};
const catalogueTestSeam* catalogueTestSeamHook() __attribute__((weak));

// The known families in catalogue order: "Gemma 4", then "Qwen3.5".
const std::vector<Family>& families();
// The family of that name, or nullptr.
const Family* familyNamed(const std::string& name);

// "1023 B", "1.0 KB", "2.6 GB".
std::string HumanBytes(int64_t n);

// An environment variable trimmed of surrounding white space; empty when unset.
std::string envTrimmed(const std::string& name);

}  // namespace halvorine::engine
