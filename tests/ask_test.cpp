// Asking through the application against the stand-in llama-server: streaming, stopping,
// a server that dies or refuses, a conversation deleted or changed while its answer
// streams, sorting in automatic mode, and one ask over the bridge's HTTP interface.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/app.h"
#include "halvorine/engine/server.h"
#include "library_fixture.h"
#include "shell/bridge.h"
#include "bridge_client.h"
#include "test_util.h"

namespace dv {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// A small library whose passages retrieval can find.
Result<std::shared_ptr<Corpus>> smallLibrary() {
  auto c = std::make_shared<Corpus>();
  // The ids "mn10" and "sn22.59" are what the tests look for among an answer's sources, while the
  // labels set below, "MN 10" and "SN 22.59", are the form in which questions and scripted answers
  // name the two discourses.
  auto mn10 = dvtest::sutta("mn10", "mn", "mn-1",
                            {dvtest::para("The establishing of mindfulness. A mendicant meditates observing "
                                          "an aspect of the body, keen, aware and mindful, rid of desire "
                                          "and aversion for the world.")});
  mn10.label = "MN 10";
  mn10.title = "Mindfulness Meditation";
  auto sn2259 = dvtest::sutta("sn22.59", "sn", "sn-22",
                              {dvtest::para("Form is not-self. For if form were self, it would not lead to "
                                            "affliction. Feeling is not-self, perception is not-self.")});
  sn2259.label = "SN 22.59";
  sn2259.title = "The Characteristic of Not-Self";
  c->suttas = {mn10, sn2259};
  // Indexing has to come last: the assignment above copied both discourses into the corpus, so a
  // change made to mn10 or sn2259 after it would not be seen.
  indexCorpus(*c);
  return c;
}

// The events the application pushed, for the test to wait on.
class EventLog : public ShellHost {
 public:
  // The lock is needed because events may be pushed from a thread other than the one that waits or
  // reads. Events are kept in the order they arrive, which tokens() relies on.
  void deliver(const std::string& event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(event, payload);
    cv_.notify_all();
  }
  Result<std::string> saveDialog(const std::string&, const std::string&, const dv::FileFilter&) override { return std::string(); }
  Status openURL(const std::string&) override { return {}; }
  void quit() override {}

  // The payloads of one event for one stream id.
  std::vector<Json> of(const std::string& event, const std::string& id) {
    // An empty id takes the payloads of that event whatever their shape, as the setup:progress
    // check needs. With an id, a payload that is not an object is passed over before value() is
    // called, since value() throws on one. The result is a copy, so the caller can go through it
    // without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Json> out;
    for (const auto& [e, p] : events_)
      if (e == event && (id.empty() || (p.is_object() && p.value("id", "") == id))) out.push_back(p);
    return out;
  }
  bool waitFor(const std::string& event, const std::string& id, size_t n) {
    // Waits up to 20 seconds for n events of that name and id, and gives false if they do not
    // come. The whole log is counted again at each wake-up, so events that arrived before the wait
    // began count too. Unlike in of(), an empty id is no wildcard here.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 20s, [&] {
      size_t k = 0;
      for (const auto& [e, p] : events_)
        if (e == event && p.is_object() && p.value("id", "") == id) ++k;
      return k >= n;
    });
  }
  std::string tokens(const std::string& id) {
    std::string s;
    for (const auto& p : of("ai:token", id)) s += p["token"].get<std::string>();
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Runs a real App against the fake llama-server in temporary folders. A test writes a script of
// replies, asks, and then compares the result, the events pushed, the requests the server logged
// and the stored conversation. Tests that act in the middle of an answer do so from a second
// thread, because ask() returns only when the answer is over.
class AskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(home_ / "bin");
    stdfs::create_directories(home_ / "models");
    stdfs::copy_file(std::string(DOVAREN_TEST_DIR) + "/fakes/fake-llama-server", home_ / "bin/llama-server");
    std::string weights = home_ / "models/Qwen3.5-4B-Q4_K_M.gguf";
    dvtest::writeText(weights, "GGUF");
    // Gives the four-byte file a size of 2.6 GB without writing that much; where the filesystem
    // keeps sparse files it takes up next to no disk.
    stdfs::resize_file(weights, 2'600'000'000);
    // A script is in place before the application starts. Tests that need certain replies
    // overwrite it, also between two asks of the same test.
    script(R"({})");
    app_ = std::make_unique<App>(AppOptions{data_.path(), smallLibrary, nullptr});
    // Set before startup(), so that no turn can be kept before the callback is there. It records
    // its four arguments as one row for the tests to compare.
    app_->companion().noticeSits = [this](const std::string& c, const std::string& t, const std::string& text,
                                          const std::string& time) {
      std::lock_guard<std::mutex> lock(noticedMu_);
      noticed_.push_back({c, t, text, time});
    };
    app_->startup(Context::background(), &events_);
  }
  void TearDown() override {
    // The application stops first, so nothing of it is still running when the clock is put back.
    // Taking clock_ out of use matters to the next test too: the fake clock dies with this
    // fixture, and a pointer to it must not stay behind.
    app_->shutdown();
    setClock(nullptr);
    // The server is a process of its own and is stopped here by its registry record. The fixture's
    // members are still alive at this point, so HALVORINE_HOME still names this test's folder when
    // the record is read.
    auto [rec, found] = halvorine::engine::readRegistry();
    if (found && halvorine::engine::isRecordedServer(rec)) halvorine::engine::stopPID(rec);
  }
  void script(const std::string& json) { dvtest::writeText(home_ / "script.json", json); }
  // A script that names this path as its hold_file makes the server pause after hold_after pieces
  // until the file exists. release() creates it, and it then stays for the rest of the test, so a
  // later hold on the same path would not pause.
  std::string holdFile() { return home_ / "release"; }
  void release() { dvtest::writeText(holdFile(), ""); }

  Result<AskResult> ask(const std::string& conv, const std::string& text, const std::string& mode,
                        const std::string& stream) {
    // Blocks until the answer is finished, stopped or refused. An empty conv begins a new
    // conversation, and stream is the id under which the events are pushed and the answer can be
    // stopped.
    return app_->companion().Ask(AskRequest{conv, text, mode, stream});
  }
  // The bodies of the chat requests the server received, in order.
  std::vector<Json> chatRequests() {
    // The log holds one JSON object a line, and the request body inside it is JSON text again,
    // hence the second parse. Lines that do not parse, such as one still being written, and
    // requests to other paths are skipped. Sorting requests in automatic mode go to the same path,
    // so they count here as well.
    std::vector<Json> out;
    std::ifstream in(home_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = parseJson(line);
      if (j && (*j)["event"] == "request" && (*j)["path"] == "/v1/chat/completions")
        out.push_back(*parseJson((*j)["body"].get<std::string>()));
    }
    return out;
  }
  bool waitForChatRequests(size_t n) {
    // The server is another process and cannot signal a condition variable, so its log is read
    // again every 20 ms, up to 1000 times, which is at least 20 seconds. The sleep runs on real
    // time, so it also works while the fake clock is set.
    for (int i = 0; i < 1000; ++i) {
      if (chatRequests().size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  Companion& chat() { return app_->companion(); }

  // Members are built in the order they are declared: the folders come first because the variables
  // below take their paths, and the variables are all set before SetUp() creates the application.
  dvtest::TempDir home_, data_;
  dvtest::ScopedEnv homeEnv_{"HALVORINE_HOME", home_.path()};
  dvtest::ScopedEnv binEnv_{"HALVORINE_BIN_DIR", home_ / "bin"};
  // Leaves just the system folders on the path, so that a llama-server a developer has installed
  // elsewhere is not picked up through it.
  dvtest::ScopedEnv pathEnv_{"PATH", "/usr/bin:/bin"};
  dvtest::ScopedEnv scriptEnv_{"FAKE_LLAMA_SCRIPT", home_ / "script.json"};
  dvtest::ScopedEnv logEnv_{"FAKE_LLAMA_LOG", home_ / "log.jsonl"};
  dvtest::ScopedEnv idleEnv_{"HALVORINE_IDLE_UNLOAD_MIN", "0"};
  dvtest::ScopedEnv noFetch_{"HALVORINE_NO_ENGINE_FETCH", "1"};
  // Declared before app_ and so destroyed after it, since the application is given a pointer to
  // this log at startup.
  EventLog events_;
  FakeClock clock_;  // outlives the application, for the one test that sets it
  std::unique_ptr<App> app_;
  std::mutex noticedMu_;
  // One row for each call of noticeSits: conversation id, turn id, text, time. Guarded by
  // noticedMu_.
  std::vector<std::vector<std::string>> noticed_;
};

TEST_F(AskTest, StreamsKeepsTheTurnAndPinsTheCitedDiscourses) {
  script(R"({"completions": [{"pieces": ["Watch ", "the body ", "as a body (MN 10)."]},
                             {"text": "It follows that form is not-self (SN 22.59)."}]})");
  // The spaces around the question are there on purpose: both the stored text and the title made
  // from it must come back trimmed.
  auto first = ask("", "  What does MN 10 teach?  ", "ask", "chat-1");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->turn.answer, "Watch the body as a body (MN 10).");
  EXPECT_EQ(first->turn.text, "What does MN 10 teach?");
  EXPECT_EQ(first->turn.mode, "ask");
  EXPECT_FALSE(first->turn.partial);
  ASSERT_FALSE(first->turn.sources.empty());
  EXPECT_EQ(first->turn.sources[0].id, "mn10") << "the discourse the question names comes first";
  EXPECT_EQ(first->conversation.title, "What does MN 10 teach?");
  EXPECT_EQ(first->conversation.turns, 1);

  // The mode is announced once even when the caller named it and nothing had to be sorted. The
  // three scripted pieces arrive as three ai:token events, followed by a single ai:done with an
  // empty error.
  EXPECT_EQ(events_.of("chat:mode", "chat-1"), (std::vector<Json>{{{"id", "chat-1"}, {"mode", "ask"}}}));
  EXPECT_EQ(events_.tokens("chat-1"), "Watch the body as a body (MN 10).");
  EXPECT_EQ(events_.of("ai:token", "chat-1").size(), 3u);
  EXPECT_EQ(events_.of("ai:done", "chat-1"), (std::vector<Json>{{{"id", "chat-1"}, {"error", ""}}}));
  // Looked up by name alone, with no stream id. The first ask has to bring the engine up, and the
  // last progress report must show that stage complete at 1.0.
  auto progress = events_.of("setup:progress", "");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["stage"], "engine");
  EXPECT_EQ(progress.back()["pct"], 1.0);

  // The follow-up carries the history, and the discourse the last answer cited comes back
  // even though the new question does not name it.
  auto second = ask(first->conversation.id, "And what follows from that?", "ask", "chat-2");
  ASSERT_TRUE(second) << second.error().message();
  auto reqs = chatRequests();
  ASSERT_EQ(reqs.size(), 2u);
  // Questions are generated at 0.45, whereas the automatic mode test below expects 0.4 for a
  // journal entry and 0 for sorting.
  EXPECT_EQ(reqs[1]["temperature"], 0.45);
  // The messages are searched as one text, so it does not matter which of them carries the
  // passage. "observing an aspect of the body" stands in the MN 10 discourse but in neither
  // question nor the first answer, so finding it shows that the passage itself was sent again.
  std::string body = reqs[1]["messages"].dump();
  EXPECT_NE(body.find("observing an aspect of the body"), std::string::npos) << body;
  EXPECT_NE(body.find("Watch the body as a body (MN 10)."), std::string::npos) << "the earlier answer is history";
  auto conv = chat().GetConversation(first->conversation.id);
  ASSERT_TRUE(conv);
  ASSERT_EQ(conv->turns.size(), 2u);
  EXPECT_EQ(conv->updatedAt, conv->turns[1].createdAt);
  EXPECT_EQ(chat().ListConversations().size(), 1u);
}

TEST_F(AskTest, StopKeepsTheTextSoFarAndAStopBeforeAnyTextKeepsNothing) {
  // The third piece waits for a file this test never creates, so stopping is what ends the answer.
  script(R"({"completions": [{"pieces": ["One ", "two ", "three"], "hold_after": 2, "hold_file": ")" +
         holdFile() + R"("}]})");
  // Waiting for both tokens fixes the text at "One two " before the stop; a stop after the first
  // token would leave "One".
  std::thread stopper([&] {
    ASSERT_TRUE(events_.waitFor("ai:token", "chat-s", 2));
    app_->models().jobs().StopGeneration("chat-s");
  });
  auto stopped = ask("", "Tell me of the body.", "ask", "chat-s");
  stopper.join();
  ASSERT_TRUE(stopped) << stopped.error().message();
  // The text so far is "One two " and is kept without its trailing space.
  EXPECT_EQ(stopped->turn.answer, "One two");
  EXPECT_FALSE(stopped->turn.partial) << "a reply the reader stopped is not cut short";
  EXPECT_EQ(events_.of("ai:done", "chat-s"), (std::vector<Json>{{{"id", "chat-s"}, {"error", ""}}}));

  // With hold_after at 0 the server takes the request and sends no text at all.
  script(R"({"completions": [{"pieces": ["One "], "hold_after": 0, "hold_file": ")" + holdFile() + R"("}]})");
  std::thread early([&] {
    // No token can tell that this generation has begun, so the server's log does. The count is 2
    // because the first ask of this test is already in it.
    ASSERT_TRUE(waitForChatRequests(2));
    app_->models().jobs().StopGeneration("chat-e");
  });
  auto nothing = ask("", "Tell me of feeling.", "ask", "chat-e");
  early.join();
  ASSERT_FALSE(nothing);
  // With no text to keep, the stop comes back as an error instead of a turn.
  EXPECT_EQ(nothing.error().message(), "context canceled");
  EXPECT_EQ(chat().ListConversations().size(), 1u) << "no conversation for an answer that never began";
}

TEST_F(AskTest, ServerDyingMidAnswerKeepsAPartialTurn) {
  // The server goes away after two of three pieces. The ask still succeeds, since there is text to
  // keep, but the turn is marked partial, which sets it apart from an answer the reader stopped.
  script(R"({"completions": [{"pieces": ["Form ", "is ", "not-self."], "die_after": 2}]})");
  auto r = ask("", "Is form self?", "ask", "chat-d");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->turn.answer, "Form is");
  EXPECT_TRUE(r->turn.partial);
  // Reads the conversation back by its id, so the partial mark is shown to be kept with the turn
  // and not merely returned to the caller.
  Json stored = *chat().GetConversation(r->conversation.id);
  EXPECT_EQ(stored["turns"][0]["partial"], true);
  auto done = events_.of("ai:done", "chat-d");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0]["error"], "") << "the failure is told";
}

TEST_F(AskTest, RefusalsLeaveNoConversation) {
  // The body is itself JSON inside a JSON string, hence the escaped quotes. Its message must reach
  // the caller within the error text.
  script(R"({"completions": [{"status": 400, "body": "{\"error\": {\"code\": 400, \"message\": \"the request exceeds the available context size\"}}"}]})");
  auto refused = ask("", "Is form self?", "ask", "chat-r");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("exceeds the available context size"), std::string::npos)
      << refused.error().message();
  // The interface hears of the failure in the same words as the caller.
  EXPECT_EQ(events_.of("ai:done", "chat-r")[0]["error"], refused.error().message());
  EXPECT_TRUE(chat().ListConversations().empty());
  // Passes when the chats folder was never made as well as when it is empty.
  EXPECT_FALSE(stdfs::exists(data_ / "chats") && !stdfs::is_empty(data_ / "chats"));

  // While the narration job is held an ask is refused. Calling the returned function gives it
  // back, and that is done before the assertions, so a failing one does not leave it held.
  auto narration = app_->models().jobs().narrationJob();
  ASSERT_TRUE(narration);
  auto busy = ask("", "Is form self?", "ask", "chat-n");
  (*narration)();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), kNarrationHoldsCard);
  EXPECT_EQ(events_.of("ai:done", "chat-n")[0]["error"], kNarrationHoldsCard);

  // A question of nothing but white space is refused before a generation begins, whereas the two
  // refusals above did announce their end with ai:done.
  auto blank = ask("", " \n ", "ask", "chat-b");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "there is nothing to answer yet");
  EXPECT_TRUE(events_.of("ai:done", "chat-b").empty()) << "no generation, no ai:done";
}

TEST_F(AskTest, ConversationDeletedWhileItsAnswerStreamsIsNotRecreated) {
  // The script is still the empty one from SetUp(); the words of this answer do not matter, only
  // that a conversation now exists to be deleted.
  auto first = ask("", "What does MN 10 teach?", "ask", "chat-1");
  ASSERT_TRUE(first);
  std::string id = first->conversation.id;
  script(R"({"completions": [{"pieces": ["Still ", "writing"], "hold_after": 1, "hold_file": ")" + holdFile() +
         R"("}]})");
  // The order makes the case: the first token shows that the answer is under way, then the
  // conversation is deleted, and only then may the server finish. The answer is thus complete when
  // there is nothing left to add it to.
  std::thread deleter([&] {
    ASSERT_TRUE(events_.waitFor("ai:token", "chat-2", 1));
    // Not blocked by the answer being written.
    EXPECT_TRUE(chat().DeleteConversation(id));
    release();
  });
  auto second = ask(id, "And then?", "ask", "chat-2");
  deleter.join();
  ASSERT_FALSE(second);
  // The finished answer is given up with an error of its own. Saving it would bring back a
  // conversation the reader has deleted, so the list and the file are checked as well.
  EXPECT_EQ(second.error().message(), kDeletedWhileWriting);
  EXPECT_TRUE(chat().ListConversations().empty());
  EXPECT_FALSE(stdfs::exists(data_ / ("chats/" + id + ".json")));
}

TEST_F(AskTest, ConcurrentChangesToOneConversationLoseNothing) {
  // Asked as a journal entry, so that changing its mode to "ask" further down has an effect the
  // list's journal count can show: it must end at 0.
  auto first = ask("", "What does MN 10 teach?", "journal", "chat-0");
  ASSERT_TRUE(first);
  std::string id = first->conversation.id;
  std::string t0 = first->turn.id;
  // The two asks run at once and may reach the server in either order, so replies are matched by
  // words in the prompt and not by position. Both wait on the same file, so one release() lets
  // both finish.
  script(R"({"replies_by_prompt": [
      {"user_contains": "first", "pieces": ["A ", "one"], "hold_after": 1, "hold_file": ")" + holdFile() + R"("},
      {"user_contains": "second", "pieces": ["B ", "two"], "hold_after": 1, "hold_file": ")" + holdFile() + R"("}]})");
  // These start as errors just to have a value. Each is written by one thread and read after the
  // joins, so no lock is needed.
  Result<AskResult> a = Error(""), b = Error("");
  std::thread ta([&] { a = ask(id, "The first follow-up", "ask", "chat-a"); });
  std::thread tb([&] { b = ask(id, "The second follow-up", "ask", "chat-b"); });
  // Both answers must be streaming before anything is changed. If an ask then saved the
  // conversation as it was when it began, the new title, the changed mode or the other answer
  // would be lost.
  ASSERT_TRUE(events_.waitFor("ai:token", "chat-a", 1));
  ASSERT_TRUE(events_.waitFor("ai:token", "chat-b", 1));
  // Renaming and changing a turn's mode go ahead while both answers stream.
  ASSERT_TRUE(chat().RenameConversation(id, "Renamed meanwhile"));
  ASSERT_TRUE(chat().SetTurnMode(id, t0, "ask"));
  release();
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  auto conv = chat().GetConversation(id);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->title, "Renamed meanwhile");
  ASSERT_EQ(conv->turns.size(), 3u);
  EXPECT_EQ(conv->turns[0].mode, "ask");
  // Compared as a set because either answer may be the first to be saved.
  std::set<std::string> answers = {conv->turns[1].answer, conv->turns[2].answer};
  EXPECT_EQ(answers, (std::set<std::string>{"A one", "B two"}));
  auto list = chat().ListConversations();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].turns, 3);
  EXPECT_EQ(list[0].journal, 0);
}

TEST_F(AskTest, AutomaticModeSortsAJournalEntryAndNoticesItsSits) {
  // The sorting request is recognised by its system prompt, and the other reply serves the answer
  // itself. "Journal." has a capital and a full stop, and must still be taken as the word journal.
  script(R"({"replies_by_prompt": [{"system_contains": "You sort the messages", "pieces": ["Journal."]}],
             "completions": [{"text": "### What you noticed\nSleepiness came.\n\n### What the texts say\nSloth and torpor is a hindrance.\n\n### For next time\nOpen the eyes."}]})");
  std::string entry = "Sat for twenty minutes this morning, very sleepy.";
  auto r = ask("", entry, "auto", "chat-j");
  ASSERT_TRUE(r) << r.error().message();
  // The event gives the mode that sorting chose, never "auto", so the interface can show the turn
  // for what it is.
  EXPECT_EQ(events_.of("chat:mode", "chat-j"), (std::vector<Json>{{{"id", "chat-j"}, {"mode", "journal"}}}));
  EXPECT_EQ(r->turn.mode, "journal");
  EXPECT_EQ(r->conversation.journal, 1);
  auto reqs = chatRequests();
  // Two requests were made: the first sorts and carries the entry as it was written, the second
  // asks for the reply and puts a heading before the entry.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["temperature"], 0);
  EXPECT_EQ(reqs[0]["messages"][1]["content"], entry);
  EXPECT_EQ(reqs[1]["temperature"], 0.4);
  EXPECT_EQ(reqs[1]["messages"].back()["content"], "Journal entry:\n\n" + entry);
  {
    std::lock_guard<std::mutex> lock(noticedMu_);
    // The callback has already run when Ask returns, with the same ids and time as the turn it
    // belongs to.
    ASSERT_EQ(noticed_.size(), 1u);
    EXPECT_EQ(noticed_[0], (std::vector<std::string>{r->conversation.id, r->turn.id, entry, r->turn.createdAt}));
  }
  auto journal = chat().ListJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].text, entry);

  // An obvious question is not sent to the model for sorting; a reply other than
  // "journal" makes a question.
  auto q = ask(r->conversation.id, "What is dukkha?", "auto", "chat-q");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->turn.mode, "ask");
  // Two requests from the journal entry and one for this answer make 3; a sorting request would
  // have made it 4.
  EXPECT_EQ(chatRequests().size(), 3u);
  script(R"({"replies_by_prompt": [{"system_contains": "You sort the messages", "pieces": ["question"]}]})");
  auto general = ask(r->conversation.id, "How long should I sit each day?", "auto", "chat-g");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->turn.mode, "ask");
  std::lock_guard<std::mutex> lock(noticedMu_);
  EXPECT_EQ(noticed_.size(), 1u) << "questions are not scanned for sits";
}

TEST_F(AskTest, JournalPromptShowsTheThreeNewestEarlierEntriesOldestFirst) {
  // Put straight into the store instead of being asked for, so that the five entries have fixed
  // dates: entry one on 1 December up to entry five on 5 December.
  Conversation conv{"20261201000000-aaaaaaaa", "Journal", "2026-12-01T08:00:00+01:00", "2026-12-05T08:00:00+01:00", {}};
  const char* words[] = {"one", "two", "three", "four", "five"};
  for (int i = 0; i < 5; ++i) {
    Turn t;
    t.id = "t" + std::to_string(i);
    t.mode = "journal";
    t.text = std::string("Entry ") + words[i];
    t.answer = "Reply";
    t.createdAt = "2026-12-0" + std::to_string(i + 1) + "T08:00:00+01:00";
    conv.turns.push_back(t);
  }
  ASSERT_TRUE(app_->store().putConversation(conv).second);
  ASSERT_TRUE(ask(conv.id, "Entry six", "journal", "chat-6"));
  auto reqs = chatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string system = reqs[0]["messages"][0]["content"];
  // Of five earlier entries the newest three are those of 3, 4 and 5 December. Each takes one
  // line, with the day written without a leading zero: 2026-12-03 becomes "- 3 December: Entry
  // three".
  size_t three = system.find("- 3 December: Entry three\n"), four = system.find("- 4 December: Entry four\n"),
         five = system.find("- 5 December: Entry five\n");
  ASSERT_NE(three, std::string::npos) << system;
  EXPECT_LT(three, four);
  EXPECT_LT(four, five);
  EXPECT_EQ(system.find(": Entry two"), std::string::npos);
}

TEST_F(AskTest, SortingThatOutlastsItsLimitMakesAQuestion) {
  // Brings the server up on the real clock, so that its start does not depend on the fake one.
  // This is also the first request in the log, which is why the sorting request below is the
  // second.
  ASSERT_TRUE(ask("", "What is dukkha?", "ask", "chat-0"));  // the model is up
  script(R"({"replies_by_prompt": [{"system_contains": "You sort the messages", "pieces": ["journal"],
                                   "hold_after": 0, "hold_file": ")" + holdFile() + R"("}]})");
  setClock(&clock_);
  // Atomic because the test reads it while the asking thread may be setting it; r itself is read
  // only after the join.
  std::atomic<bool> finished{false};
  Result<AskResult> r = Error("");
  std::thread asker([&] {
    r = ask("", "Sat for ten minutes, restless.", "auto", "chat-t");
    finished = true;
  });
  ASSERT_TRUE(waitForChatRequests(2));
  // Begins once the sorting request has reached the server. At 44 seconds the ask must still be
  // waiting, and the short real sleep gives it time to end wrongly if it were going to.
  clock_.advance(std::chrono::seconds(44));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(finished) << "still within the limit";
  // Moves on a second at a time until the ask ends, so the test does not depend on the exact
  // moment at which the limit began to run. The file is never released, so sorting itself cannot
  // finish.
  for (int i = 0; i < 500 && !finished; ++i) {
    clock_.advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(20ms);
  }
  asker.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->turn.mode, "ask");
  EXPECT_EQ(events_.of("chat:mode", "chat-t")[0]["mode"], "ask");
}

TEST_F(AskTest, StopWhileSortingEndsTheAsk) {
  script(R"({"replies_by_prompt": [{"system_contains": "You sort the messages", "pieces": ["journal"],
                                   "hold_after": 0, "hold_file": ")" + holdFile() + R"("}]})");
  std::thread stopper([&] {
    // Sorting is the first request of this test, so a single logged request means that the ask is
    // in that stage.
    ASSERT_TRUE(waitForChatRequests(1));
    app_->models().jobs().StopGeneration("chat-x");
  });
  auto r = ask("", "Sat for ten minutes, restless.", "auto", "chat-x");
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  // The mode was never decided and no generation began, so neither event is pushed. The stop still
  // works by the stream id, and afterwards no entry for it is left among the registered jobs.
  EXPECT_TRUE(events_.of("chat:mode", "chat-x").empty());
  EXPECT_TRUE(events_.of("ai:done", "chat-x").empty());
  EXPECT_EQ(chatRequests().size(), 1u) << "nothing was generated";
  EXPECT_EQ(app_->models().jobs().registered(), 0u);
}

// The interface's road: an Ask posted to the bridge, its pieces on the event stream.
TEST(AskOverBridge, AnswerStreamsToTheEventStream) {
  // The same fake engine as in AskTest, laid out by hand. The folders and variables are declared
  // before the application, so they outlast it.
  dvtest::TempDir home, data;
  dvtest::ScopedEnv homeEnv{"HALVORINE_HOME", home.path()};
  dvtest::ScopedEnv binEnv{"HALVORINE_BIN_DIR", home / "bin"};
  dvtest::ScopedEnv pathEnv{"PATH", "/usr/bin:/bin"};
  dvtest::ScopedEnv scriptEnv{"FAKE_LLAMA_SCRIPT", home / "script.json"};
  dvtest::ScopedEnv idleEnv{"HALVORINE_IDLE_UNLOAD_MIN", "0"};
  dvtest::ScopedEnv noFetch{"HALVORINE_NO_ENGINE_FETCH", "1"};
  stdfs::create_directories(home / "bin");
  stdfs::create_directories(home / "models");
  stdfs::copy_file(std::string(DOVAREN_TEST_DIR) + "/fakes/fake-llama-server", home / "bin/llama-server");
  dvtest::writeText(home / "models/Qwen3.5-4B-Q4_K_M.gguf", "GGUF");
  stdfs::resize_file(home / "models/Qwen3.5-4B-Q4_K_M.gguf", 2'600'000'000);
  dvtest::writeText(home / "script.json", R"({"completions": [{"pieces": ["Not ", "self ", "(SN 22.59)."],
                                              "piece_delay_ms": 30}]})");

  App app{AppOptions{data.path(), smallLibrary, nullptr}};
  Bridge bridge{app};
  // Passes each event on to the bridge, which is how it gets to the event stream that the reader
  // below holds open.
  struct Host : ShellHost {
    explicit Host(Bridge& b) : bridge(b) {}
    void deliver(const std::string& e, const Json& p) override { bridge.deliver(e, p); }
    Result<std::string> saveDialog(const std::string&, const std::string&, const dv::FileFilter&) override { return std::string(); }
    Status openURL(const std::string&) override { return {}; }
    void quit() override {}
    Bridge& bridge;
  } host{bridge};
  ASSERT_TRUE(bridge.start());
  app.startup(Context::background(), &host);
  std::string launch = bridge.launchURL();
  httplib::Client cli = dvtest::bridgeClient(launch);
  auto res = cli.Get(launch.substr(launch.find("/launch/")));
  ASSERT_TRUE(res);
  std::string cookie = res->get_header_value("Set-Cookie");
  // A browser sends back just the name and value, so the attributes after the first semicolon are
  // cut off.
  cookie = cookie.substr(0, cookie.find(';'));

  std::mutex mu;
  std::condition_variable cv;
  std::string stream;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // The stream's request stays open for the whole test, so it has a client of its own and cli
    // stays free for the calls.
    httplib::Client ev = dvtest::bridgeClient(launch);
    ev.Get("/api/events", {{"Cookie", cookie}}, [&](const char* data, size_t n) {
      std::lock_guard<std::mutex> lock(mu);
      stream.append(data, n);
      cv.notify_all();
      return !stop.load();
    });
  });
  // Events pushed before the stream is open are not kept: wait until one gets through.
  for (int i = 0; i < 200; ++i) {
    // Tries up to 200 times with a wait of 50 ms, about ten seconds in all.
    bridge.deliver("test:ping", nullptr);
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, 50ms, [&] { return stream.find("test:ping") != std::string::npos; })) break;
  }
  auto r = cli.Post("/api/call/Ask", {{"Cookie", cookie}},
                    R"([{"conversationId": "", "text": "Is form self?", "mode": "ask", "streamId": "chat-h"}])",
                    "application/json");
  ASSERT_TRUE(r);
  auto body = parseJson(r->body);
  ASSERT_TRUE(body) << r->body;
  EXPECT_EQ((*body)["result"]["turn"]["answer"], "Not self (SN 22.59).") << r->body;
  EXPECT_EQ((*body)["result"]["conversation"]["turns"], 1);
  {
    std::unique_lock<std::mutex> lock(mu);
    // The reply and the events travel on separate connections, so the reply may arrive first and
    // the end of the stream has to be waited for. The pieces are looked for with their quotation
    // marks, which shows that each was sent as a string of its own.
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return stream.find("ai:done") != std::string::npos; })) << stream;
    for (const char* piece : {"\"Not \"", "\"self \"", "\"(SN 22.59).\""})
      EXPECT_NE(stream.find(piece), std::string::npos) << piece << " in " << stream;
    EXPECT_NE(stream.find("chat:mode"), std::string::npos);
  }
  // The reader's callback sees the flag only when more data arrives, so the bridge is stopped
  // before the join: that ends the stream even when no further event comes.
  stop = true;
  app.shutdown();
  bridge.stop();
  reader.join();
  auto [rec, found] = halvorine::engine::readRegistry();
  if (found && halvorine::engine::isRecordedServer(rec)) halvorine::engine::stopPID(rec);
}

}  // namespace
}  // namespace dv
