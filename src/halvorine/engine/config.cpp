#include "halvorine/engine/config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace halvorine::engine {

const char* const kHubBase = "https://huggingface.co";

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

Variant hubVariant(const std::string& repo, const std::string& file, const std::string& label,
                   int64_t minSize, int64_t minBudget, int64_t approx) {
  const catalogueTestSeam* seam = catalogueTestSeamHook ? catalogueTestSeamHook() : nullptr;
  std::string base = seam && !seam->hubBase.empty() ? seam->hubBase : kHubBase;
  if (seam && seam->leastWeightsSize > 0) minSize = std::min(minSize, seam->leastWeightsSize);
  return {file, base + "/" + repo + "/resolve/main/" + file, label, minSize, minBudget, approx};
}

std::vector<Family> buildCatalogue() {
  Family gemma{"Gemma 4",
               {hubVariant("unsloth/gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q4_K_M.gguf",
                           "Gemma 4 E2B", 2'800'000'000, 0, 3'106'738'272),
                hubVariant("unsloth/gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf",
                           "Gemma 4 E4B", 4'500'000'000, 7 * kGiB, 4'977'171'584),
                hubVariant("unsloth/gemma-4-12b-it-GGUF", "gemma-4-12b-it-Q4_K_M.gguf",
                           "Gemma 4 12B", 6'400'000'000, 11 * kGiB, 7'121'861'440)},
               8192,
               "off",
               {}};
  // The 9B community quantisation lives in its publisher's own repository; the names
  // carry the publisher's account name (HauhauCS).
  Family qwen{"Qwen3.5",
              {hubVariant("unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q4_K_M.gguf", "Qwen3.5 4B",
                          2'600'000'000, 0, 2'740'937'888),
               hubVariant("HauhauCS/Qwen3.5-9B-Uncensored-HauhauCS-Aggressive",
                          "Qwen3.5-9B-Uncensored-HauhauCS-Aggressive-Q4_K_M.gguf",
                          "Qwen3.5 9B Uncensored", 5'600'000'000, 8 * kGiB, 5'627'044'224)},
              16384,
              "off",
              {{"top-k", "20"}, {"top-p", "0.8"}}};
  return {gemma, qwen};
}

}  // namespace

std::string Variant::ID() const {
  const std::string ext = ".gguf";
  if (File.size() >= ext.size() && File.compare(File.size() - ext.size(), ext.size(), ext) == 0)
    return File.substr(0, File.size() - ext.size());
  return File;
}

std::string Config::envPrefix() const {
  if (!EnvPrefix.empty()) return EnvPrefix;
  std::string out = App;
  for (char& c : out) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const std::vector<Family>& families() {
  static const std::vector<Family> all = buildCatalogue();
  return all;
}

const Family* familyNamed(const std::string& name) {
  for (const auto& f : families())
    if (f.Name == name) return &f;
  return nullptr;
}

std::string HumanBytes(int64_t n) {
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  double q = static_cast<double>(n);
  int k = 0;
  while (q >= 1024 && k < 6) q /= 1024, ++k;
  std::snprintf(buf, sizeof buf, "%.1f %cB", q, "KMGTPE"[k - 1]);
  return buf;
}

std::string envTrimmed(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return "";
  std::string s = v;
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace halvorine::engine
