// Placeholder while the prompts are being written; replaced before the branch is merged.
#include "app/prompts.h"

namespace dv {

std::vector<ChatMessage> buildMessages(const PromptInput& in) {
  return {ChatMessage{"system", companionInstructions()}, ChatMessage{"user", in.message}};
}
const std::string& companionInstructions() {
  static const std::string text;
  return text;
}
const std::string& journalInstructions() {
  static const std::string text;
  return text;
}

}  // namespace dv
