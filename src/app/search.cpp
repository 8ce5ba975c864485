// The passage index is being built; until it lands the library has no passages.
#include "app/search.h"
namespace dv {
class PassageIndex {};
std::shared_ptr<const PassageIndex> buildIndex(const Corpus&) { return std::make_shared<PassageIndex>(); }
size_t passageCount(const PassageIndex&) { return 0; }
}  // namespace dv
