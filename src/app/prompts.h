// The messages sent to the companion model for one question or journal entry: the
// instructions and the chosen passages in the system message, the recent turns of the
// conversation, and the reader's message.
#pragma once

#include <string>
#include <vector>

#include "app/records.h"
#include "app/retrieval.h"
#include "halvorine/engine/runtime.h"
#include "platform/clock.h"

namespace dv {

using ChatMessage = halvorine::engine::Message;

struct PromptInput {
  std::string mode;     // "ask" or "journal"
  std::string message;  // the reader's message, trimmed
  std::vector<Passage> passages;
  std::vector<Turn> history;           // the conversation's turns so far, this one not among them
  std::vector<JournalEntry> journal;   // earlier journal entries to show, oldest first
  SysTime now{};                       // the local time; the zero time means none
};

// The system message, then user/assistant pairs of the last turns, then the reader's message.
std::vector<ChatMessage> buildMessages(const PromptInput& in);

// The part of every system message that never changes (the companion's instructions);
// kept first so the server can reuse its processed prefix between requests.
const std::string& companionInstructions();
// The journal instructions, added after the companion's in journal mode.
const std::string& journalInstructions();

}  // namespace dv
