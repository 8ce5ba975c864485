#include "platform/embed.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {
struct EmbeddedEntry {
  const char* name;
  const unsigned char* data;
  unsigned long size;
};
}  // namespace

// Emitted by the generated assembler file; weak so that programs without embedded files
// (some tools and tests) still link.
extern "C" const EmbeddedEntry dovaren_embedded_table[] __attribute__((weak));
extern "C" const unsigned long dovaren_embedded_count __attribute__((weak));

namespace dv::embed {
namespace {

std::mutex providerMu;
Provider provider;

const std::unordered_map<std::string_view, std::string_view>& table() {
  static const auto* t = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    if (&dovaren_embedded_count != nullptr && dovaren_embedded_table != nullptr) {
      for (unsigned long i = 0; i < dovaren_embedded_count; ++i) {
        const auto& e = dovaren_embedded_table[i];
        (*m)[e.name] = std::string_view(reinterpret_cast<const char*>(e.data), e.size);
      }
    }
    return m;
  }();
  return *t;
}

}  // namespace

std::optional<std::string_view> file(std::string_view path) {
  {
    std::lock_guard<std::mutex> lock(providerMu);
    if (provider) return provider(path);
  }
  auto it = table().find(path);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> list(std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& [name, data] : table())
    if (name.substr(0, prefix.size()) == prefix) out.emplace_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

void setProvider(Provider p) {
  std::lock_guard<std::mutex> lock(providerMu);
  provider = std::move(p);
}

}  // namespace dv::embed
