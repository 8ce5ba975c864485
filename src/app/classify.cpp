#include "app/classify.h"

#include <cstdio>

#include "app/chat.h"
#include "app/retrieval.h"
#include "app/snippets.h"
#include "platform/embed.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace dv {

namespace eng = halvorine::engine;

using namespace std::chrono_literals;

std::string obviousMode(std::string_view message) {
  return hasPracticeWord(trimSpace(message)) ? "" : "ask";
}

std::string_view sortingInstruction() {
  static const std::string text = [] {
    auto f = embed::file("prompts/sorting.txt");
    return f ? std::string(trimSpace(*f)) : std::string();
  }();
  return text;
}

std::string modeOfReply(std::string_view reply) {
  std::string lower;
  for (char c : reply) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("journal") != std::string::npos ? "journal" : "ask";
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

Result<std::string> Companion::classify(const std::string& streamId, const std::string& text) {
  if (obviousMode(text) == "ask") return std::string("ask");
  auto [job, release] = models_.jobs().start(streamId);
  auto mode = classifyIn(job, text);
  release();
  return mode;
}

Result<std::string> Companion::classifyIn(const Context& job, const std::string& text) {
  if (obviousMode(text) == "ask") return std::string("ask");
  auto card = models_.jobs().companionJob();
  if (!card) return card.error();
  struct Release {
    ReleaseFunc fn;
    ~Release() { fn(); }
  } releaseCard{*card};

  auto& engine = models_.engine();
  // Making the model ready may take longer than a sorting call may (loading weights on a
  // slow disk); the 45-second limit is for the model's answer only.
  if (Status st = engine.Ensure(job, models_.setup().progressEvents()); !st) {
    if (job.done()) return job.err().error();
    if (isCanceled(st.error())) return st.error();
    return Error(models_.setup().friendly(st.message()));
  }
  auto [limited, cancelLimit] = Clock::get().withTimeout(job, 45s);
  std::vector<eng::Message> messages = {
      {"system", std::string(sortingInstruction())},
      {"user", clampText(text, 1500)},
  };
  eng::Reply reply = engine.ChatStream(limited, messages, 0, nullptr);
  cancelLimit();
  if (job.done()) return job.err().error();  // the reader pressed stop

  if (!env::get("DOVAREN_DEBUG").value_or("").empty()) {
    std::string line = "classify " + dv::quoted(text) + " -> " + dv::quoted(reply.Text) + " (" +
                       (reply.ok() ? std::string("<nil>") : reply.Err.message()) + ")\n";
    std::fputs(line.c_str(), stderr);
  }
  // A model that failed or ran out of time makes the message a question.
  if (!reply.ok()) return std::string("ask");
  return modeOfReply(reply.Text);
}

Result<ConversationMeta> Companion::SetTurnMode(const std::string& conversationId, const std::string& turnId,
                                                const std::string& mode) {
  std::string m = mode == "journal" ? "journal" : "ask";
  bool found = false;
  std::string text, time;
  ConversationMeta meta;
  {
    std::lock_guard<std::mutex> lock(chatMu_);
    auto conv = store_.conversation(conversationId);
    if (!conv) return conv.error();
    for (auto& t : conv->turns) {
      if (t.id != turnId) continue;
      t.mode = m;
      found = true;
      text = t.text;
      time = t.createdAt;
    }
    auto [saved, st] = store_.putConversation(*conv);
    if (!st) return st.error();
    meta = saved;
    // A noticer still running for the turn was scanning what is now a question, or an
    // older reading of the entry; a turn moved into the journal is scanned afresh below.
    if (found && cancelTurnNoticing) cancelTurnNoticing(turnId);
    (void)dropTurnSits(store_, turnId);
  }
  // Noticing runs on its own and checks under chatMu that the turn still exists, so it is
  // started once the lock is free.
  if (m == "journal" && found && !trimSpace(text).empty() && noticeSits)
    noticeSits(conversationId, turnId, text, time);
  return meta;
}

}  // namespace dv
