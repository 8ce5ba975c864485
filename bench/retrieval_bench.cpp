// Choosing passages and assembling the prompt for the companion, over the real library,
// with a fixed set of questions of the kinds readers ask: the time from message to prompt
// (retrieve + buildMessages) at the 50th and 95th percentiles, and the size of the prompts
// the model has to read, with the share that is the fixed prefix the server can reuse.
//
// Tokens are estimated as characters / 4 (a rough average for English text with these
// models' tokenisers); the figures are for comparing, not for billing.
#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "app/corpus.h"
#include "app/prompts.h"
#include "app/references.h"
#include "app/retrieval.h"
#include "platform/unicode.h"

namespace {

using dvbench::ms;
using dvbench::percentile;

using Clock = std::chrono::steady_clock;

const std::vector<const char*> kQuestions = {
    // practice
    "I keep getting sleepy when I sit. What can I do?",
    "My mind wanders constantly during meditation, is that normal?",
    "How long should a beginner sit each day?",
    "I felt a strong restlessness this morning and could not stay on the cushion.",
    "What should I do with pain in the knees during a long sitting?",
    "How do I practise walking meditation?",
    "Today I noticed a lot of irritation with my family; how do I work with anger?",
    "Is it fine to meditate lying down when I am tired?",
    "How should I count or follow the breath?",
    "Strange lights appeared when my mind became calm. What are they?",
    "I am afraid of the silence when I meditate alone at night.",
    "How do I develop loving-kindness for someone who hurt me?",
    "What is a good posture for sitting if I cannot sit cross-legged?",
    "How can I bring mindfulness into daily life at work?",
    "I doubt whether meditation is doing anything for me.",
    "Should I go on a ten-day retreat as a beginner?",
    // doctrine
    "What is dependent origination?",
    "What are the four noble truths?",
    "What does not-self mean in the early discourses?",
    "Explain the five aggregates.",
    "What is the difference between samatha and vipassana?",
    "What are the four absorptions?",
    "What is nibbana, and is it annihilation?",
    "How does kamma lead to rebirth?",
    "What are the ten fetters and the stages of awakening?",
    "What is right view?",
    "What are the seven factors of awakening?",
    "What are the five hindrances and their remedies?",
    "What did the Buddha say about the self and the world being eternal?",
    "What is the middle way?",
    "Why is craving the origin of suffering?",
    "What are the three characteristics of existence?",
    // discourses named
    "What does MN 10 teach about mindfulness of the body?",
    "Summarise SN 56.11, the first sermon.",
    "What is the simile of the raft in MN 22?",
    "Explain the sixteen steps of MN 118.",
    "What does DN 2 say about the fruits of the ascetic life?",
    "What is the teaching of the Kalama discourse, AN 3.65?",
    "Compare SN 22.59 and MN 35 on not-self.",
    "What does Dhp 183 say?",
    "What is taught in the Snp 1.8 discourse on love?",
    // people
    "Who was Sariputta?",
    "Tell me about Ananda and his role after the Buddha's death.",
    "Who was Mahapajapati Gotami and how did the nuns' order begin?",
    "What happened to Angulimala?",
    "Who was Anathapindika?",
    "What did Moggallana teach about psychic powers?",
    "Who was Devadatta and why did he split the Sangha?",
    "Tell me about the nun Khema.",
    // Pali terms
    "What does dukkha really mean?",
    "What is the meaning of sati?",
    "What is jhana?",
    "What does upekkha mean?",
    "What is tanha?",
    "What is the meaning of metta and karuna?",
    "What is papanca?",
    "What are the asavas?",
};


// Processor time of this thread: on a busy machine the wall time also counts the time the
// thread waited for a core, which says more about the neighbours than about the code.
double threadMs() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}


struct Sizes {
  std::vector<double> chars, prefixShare;
};

// A stored answer of about the length the companion writes, citing what it was given.
std::string answerFor(const std::vector<dv::Passage>& ps) {
  std::string a = "The short answer comes first, then sections. ";
  for (const auto& p : ps)
    if (p.source.kind == "sutta") a += "(" + p.source.label + ") ";
  while (a.size() < 1800) a += "A sentence of the answer that explains a point in plain words. ";
  return a;
}

void record(const std::vector<dv::ChatMessage>& msgs, size_t prefix, Sizes& s) {
  size_t total = 0;
  for (const auto& m : msgs) total += dv::codePoints(m.Content);
  s.chars.push_back(static_cast<double>(total));
  s.prefixShare.push_back(static_cast<double>(prefix) / static_cast<double>(total));
}

void printSizes(const char* what, const Sizes& s) {
  double mean = std::accumulate(s.chars.begin(), s.chars.end(), 0.0) / s.chars.size();
  double share = std::accumulate(s.prefixShare.begin(), s.prefixShare.end(), 0.0) / s.prefixShare.size();
  std::printf("%-28s chars p50 %6.0f  p95 %6.0f  mean %6.0f | est. tokens p50 %5.0f  p95 %5.0f | fixed prefix %4.1f%%\n",
              what, percentile(s.chars, 0.5), percentile(s.chars, 0.95), mean, percentile(s.chars, 0.5) / 4,
              percentile(s.chars, 0.95) / 4, 100 * share);
}

}  // namespace

int main() {
  auto t0 = Clock::now();
  auto lib = dv::readCorpus(true);
  if (!lib) {
    std::fprintf(stderr, "the library could not be read: %s\n", lib.error().message().c_str());
    return 1;
  }
  const dv::Corpus& c = **lib;
  std::printf("library read and indexed in %.0f ms; %zu questions\n", ms(Clock::now() - t0), kQuestions.size());

  const size_t askPrefix = dv::codePoints(dv::companionInstructions());
  const size_t journalPrefix = askPrefix + 2 + dv::codePoints(dv::journalInstructions());
  std::vector<dv::JournalEntry> journal = {
      {"c", "t1", "Sat for twenty minutes after breakfast. The mind kept planning the day; came back to the breath many times.", "", {}, "2026-12-12T07:40:00+01:00"},
      {"c", "t2", "Evening sit, thirty minutes. Sleepy in the middle, opened the eyes and it passed. Some calm at the end.", "", {}, "2026-12-13T21:10:00+01:00"},
      {"c", "t3", "Walking meditation in the park, fifteen minutes. Irritation at the noise, then just sound.", "", {}, "2026-12-14T17:30:00+01:00"},
  };

  std::vector<double> first, followUp, retrieveOnly;
  Sizes firstSizes, followSizes, journalSizes;
  std::vector<double> passages;
  std::vector<double> slowest(kQuestions.size(), 0);
  std::vector<double> cpu;
  const int rounds = 5;  // the first is a warm-up and is not counted
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < kQuestions.size(); ++i) {
      std::string q = kQuestions[i];
      const auto now = std::chrono::system_clock::now();

      // A first question of a new conversation.
      double cpu0 = threadMs();
      auto a = Clock::now();
      auto ps = dv::retrieve(c, q, "", {});
      auto b = Clock::now();
      auto msgs = dv::buildMessages(dv::PromptInput{"ask", q, ps, {}, {}, now});
      auto e = Clock::now();
      double cpu1 = threadMs();

      // The same question as a follow-up of the previous one: its words as context, the
      // discourses its answer cited as pins, two earlier turns in the history.
      std::string prev = kQuestions[(i + kQuestions.size() - 1) % kQuestions.size()];
      auto prevPs = dv::retrieve(c, prev, "", {});
      std::string prevAnswer = answerFor(prevPs);
      std::vector<dv::Turn> history(2);
      history[0].text = "An earlier question about the teaching.";
      history[0].answer = answerFor(ps);
      history[1].text = prev;
      history[1].answer = prevAnswer;
      auto pins = dv::citedIn(c, prevAnswer);
      auto f0 = Clock::now();
      auto fps = dv::retrieve(c, q, prev, pins);
      auto fmsgs = dv::buildMessages(dv::PromptInput{"ask", q, fps, history, {}, now});
      auto f1 = Clock::now();

      auto jmsgs = dv::buildMessages(dv::PromptInput{"journal", q, ps, {}, journal, now});
      if (round == 0) continue;
      slowest[i] = std::max(slowest[i], ms(e - a));
      retrieveOnly.push_back(ms(b - a));
      cpu.push_back(cpu1 - cpu0);
      first.push_back(ms(e - a));
      followUp.push_back(ms(f1 - f0));
      if (round == 1) {
        passages.push_back(static_cast<double>(ps.size()));
        record(msgs, askPrefix, firstSizes);
        record(fmsgs, askPrefix, followSizes);
        record(jmsgs, journalPrefix, journalSizes);
      }
    }
  }

  std::printf("\nTime from message to prompt (ms), %d rounds of %zu questions:\n", rounds - 1, kQuestions.size());
  std::printf("  retrieve only                 p50 %6.2f  p95 %6.2f  max %6.2f\n", percentile(retrieveOnly, 0.5),
              percentile(retrieveOnly, 0.95), percentile(retrieveOnly, 1));
  std::printf("  retrieve + buildMessages      p50 %6.2f  p95 %6.2f  max %6.2f   (target p95 <= 20)\n",
              percentile(first, 0.5), percentile(first, 0.95), percentile(first, 1));
  std::printf("  the same, processor time      p50 %6.2f  p95 %6.2f  max %6.2f\n", percentile(cpu, 0.5),
              percentile(cpu, 0.95), percentile(cpu, 1));
  std::printf("  follow-up (context, pins)     p50 %6.2f  p95 %6.2f  max %6.2f\n", percentile(followUp, 0.5),
              percentile(followUp, 0.95), percentile(followUp, 1));
  std::vector<size_t> order(kQuestions.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return slowest[x] > slowest[y]; });
  std::printf("  slowest questions (worst round):\n");
  for (size_t k = 0; k < 5; ++k) std::printf("    %6.2f  %s\n", slowest[order[k]], kQuestions[order[k]]);
  std::printf("\nPassages per question: p50 %.0f, max %.0f\n", percentile(passages, 0.5), percentile(passages, 1));
  std::printf("\nPrompt size (all messages; tokens estimated as characters / 4):\n");
  printSizes("  first question, ask", firstSizes);
  printSizes("  follow-up with 2 turns", followSizes);
  printSizes("  journal, 3 earlier entries", journalSizes);
  std::printf("  fixed prefix: %zu chars in ask mode, %zu in journal mode\n", askPrefix, journalPrefix);
  return 0;
}
