/*
 * Checks how sits are saved and listed by hand, read out of a model's reply, and logged from
 * conversation turns by noticers that work in the background. The fixture keeps a store in a
 * temporary directory and takes the model's answer from a lambda in `model.chat`. A noticer test
 * sets that lambda, calls build() again, stores a turn with putTurn(), calls noticeSits(), and
 * reads stored() and `events` only after waitNoticers() has returned. Where the exact interleaving
 * matters, the noticer is held up by a promise or by a taken narration job.
 */
#include "app/sits.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/unicode.h"
#include "test_util.h"

namespace {

using dv::Sit;
using dv::SitInput;

// A stored sit with the fields a test cares about.
Sit sitOf(std::string id, std::string day, int64_t minutes, std::string practice = "", std::string source = "",
          std::string turn = "") {
  Sit s;
  s.id = std::move(id);
  s.day = std::move(day);
  s.minutes = minutes;
  s.practice = std::move(practice);
  s.source = std::move(source);
  // A sit has both halves of its link to a turn or neither. `turn` is tested here because the next
  // line moves it away.
  s.conversationId = turn.empty() ? "" : "c";
  s.turnId = std::move(turn);
  return s;
}

std::string today() { return dv::dayText(dv::localToday()); }
std::string daysBack(int n) { return dv::dayText(dv::localToday() - n); }

// `sits` is declared last and so destroyed first: its callback locks `eventsMu` and appends to
// `events`, and it was handed the store, the jobs and the model, all of which must outlive it.
class SitsTest : public ::testing::Test {
 protected:
  dvtest::TempDir dir;
  dv::Store store{dir.path()};
  dv::Jobs jobs{nullptr};
  std::vector<std::pair<std::string, dv::Json>> events;
  // Guards `events` while noticers may be running. The tests read `events` without it, but only
  // after waitNoticers().
  std::mutex eventsMu;
  std::mutex chatMu;
  dv::NoticeModel model;
  std::unique_ptr<dv::Sits> sits;

  void SetUp() override { build(); }
  // Makes a new Sits over the same store, so sits already stored stay. Tests that change
  // `model.chat` call this afterwards; the new object is made before the old one is destroyed.
  void build() {
    sits = std::make_unique<dv::Sits>(store, jobs, model, nullptr, [this](const std::string& n, const dv::Json& p) {
      std::lock_guard<std::mutex> lock(eventsMu);
      events.emplace_back(n, p);
    });
    // Tests take this same mutex when they change conversations, which is how they shut a noticer
    // out between a cancellation and a deletion.
    sits->attachChat(&chatMu);
  }
  // Copies the sits in the order they are stored, unlike ListSits(), which sorts them. The copy is
  // made inside view(), so nothing refers to the store's data afterwards.
  std::vector<Sit> stored() {
    std::vector<Sit> out;
    store.view([&](const dv::StoredData& d) { out = d.sits; });
    return out;
  }
  // A conversation with one turn in the given mode, stored.
  void putTurn(const std::string& conv, const std::string& turn, const std::string& mode) {
    // Using the same ids again replaces the conversation, so a second call with another mode acts
    // as the user switching that turn's mode.
    dv::Conversation c{conv, "t", "2026-01-01T10:00:00Z", "2026-01-01T10:00:00Z", {}};
    dv::Turn t;
    t.id = turn;
    t.mode = mode;
    t.text = "sat for twenty minutes";
    c.turns.push_back(t);
    ASSERT_TRUE(store.putConversation(c).second);
  }
};

// The day's form is checked first, then whether it lies in the future, then the length. Tomorrow
// with 5000 minutes therefore reports the day, not the length. Lengths from 0 to 1440 are
// accepted; -1 and 1441 are refused.
TEST_F(SitsTest, SaveSitChecksInOrderAndTrims) {
  struct Case {
    std::string day;
    int64_t minutes;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", 20, "a sit needs a day"},
      {"2024-2-05", 20, "a sit needs a day"},
      {"2024-02-5", 20, "a sit needs a day"},
      {"2023-02-29", 20, "a sit needs a day"},   // not a leap year
      {"2024-02-30", 20, "a sit needs a day"},
      {"2024-13-01", 20, "a sit needs a day"},
      {"yesterday", 5000, "a sit needs a day"},  // the first failure only
      {dv::dayText(dv::localToday() + 1), 20, "that day has not happened yet"},
      {dv::dayText(dv::localToday() + 1), 5000, "that day has not happened yet"},
      {today(), -1, "a sit lasts between a minute and a day"},
      {today(), 1441, "a sit lasts between a minute and a day"},
      {"2024-02-29", 20, ""},  // a leap year
      {today(), 0, ""},
      {today(), 1440, ""},
      {"  " + today() + "\n", 30, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day + " / " + std::to_string(c.minutes));
    // The empty id makes each accepted row a new sit, so the rows can be counted afterwards.
    auto r = sits->SaveSit(SitInput{"", c.day, c.minutes, "breathing", ""});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->day, std::string(dv::trimSpace(c.day)));
      EXPECT_EQ(r->source, "manual");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // Four rows have no error: the leap day, 0 minutes, 1440 minutes and the day padded with white
  // space.
  EXPECT_EQ(stored().size(), 4u);  // a failed check changes nothing

  // 56 letters, a space and 4 letters. The clamp cuts into the last word and drops all of it, so
  // the result ends after the 56 letters and not in a piece of "bbbb".
  std::string practice = "  " + std::string(56, 'a') + " bbbb  ";  // 61 characters once trimmed
  auto r = sits->SaveSit(SitInput{"", today(), 20, practice, std::string(700, 'n')});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->practice, std::string(56, 'a') + " …");
  EXPECT_LE(dv::codePoints(r->note), 602u);  // the clamp's 600 characters and " …"
  // " …" is 4 bytes in UTF-8, one for the space and three for the ellipsis, though it counts as
  // only 2 code points in the check above.
  EXPECT_EQ(r->note.substr(r->note.size() - 4), " …");
}

TEST_F(SitsTest, EditKeepsTheLinkAndUnknownIdsMakeNewSits) {
  std::vector<Sit> noticed{sitOf("", today(), 20, "breathing")};
  // The sit passed in has no id, source or link; logSits() fills these in, and the edit below must
  // keep them.
  auto added = dv::logSits(store, "c1", "t1", noticed);
  ASSERT_EQ(added.size(), 1u);
  // A known id means an edit: day, length, practice and note come from the input, while the id,
  // source, link and creation time stay as stored.
  auto edited = sits->SaveSit(SitInput{added[0].id, daysBack(1), 45, "walking", "slow"});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->id, added[0].id);
  EXPECT_EQ(edited->source, "chat");
  EXPECT_EQ(edited->conversationId, "c1");
  EXPECT_EQ(edited->turnId, "t1");
  EXPECT_EQ(edited->createdAt, added[0].createdAt);
  EXPECT_EQ(edited->minutes, 45);

  // This id is well formed but not stored. It must not be adopted: the sit gets an id of its own.
  auto fresh = sits->SaveSit(SitInput{"20200101000000-deadbeef", today(), 10, "", ""});
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, "20200101000000-deadbeef");
  EXPECT_EQ(stored().size(), 2u);
  // A sit entered by hand belongs to no turn, and its empty link is left out of the JSON instead
  // of being written as empty strings.
  auto json = dv::Json(*fresh);
  EXPECT_FALSE(json.contains("turnId"));
  EXPECT_FALSE(json.contains("conversationId"));

  // Newest day first; on one day, newest created first.
  auto later = sits->SaveSit(SitInput{"", today(), 5, "", ""});
  // `later` and `fresh` are both of today, so creation time decides between them. The edited sit
  // was moved to yesterday and comes last.
  auto list = sits->ListSits();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, later->id);
  EXPECT_EQ(list[1].id, fresh->id);
  EXPECT_EQ(list[2].id, added[0].id);

  // Deleting an unknown id succeeds and removes nothing, so of the three sits only `fresh` goes.
  EXPECT_TRUE(sits->DeleteSit("no such sit"));
  EXPECT_TRUE(sits->DeleteSit(fresh->id));
  EXPECT_EQ(sits->ListSits().size(), 2u);
}

TEST_F(SitsTest, ManualSavesKeepTheNewestTwentyThousand) {
  // Fills the store to its limit directly, without a SaveSit() call for each sit.
  store.mutate([&](dv::StoredData& d) {
    for (size_t i = 0; i < dv::kMaxSits; ++i) d.sits.push_back(sitOf("old-" + std::to_string(i), "2024-01-01", 10));
  });
  auto r = sits->SaveSit(SitInput{"", today(), 10, "", ""});
  ASSERT_TRUE(r);
  auto all = stored();
  ASSERT_EQ(all.size(), dv::kMaxSits);
  // The save made one sit too many, so the one at the front, "old-0", was dropped and the new one
  // stands at the back.
  EXPECT_EQ(all.front().id, "old-1");
  EXPECT_EQ(all.back().id, r->id);
}

dv::ZonedTime at(const std::string& rfc) {
  auto z = dv::parseZoned(rfc);
  EXPECT_TRUE(z) << rfc;
  return *z;
}

// Faults are treated in two ways. A wrong JSON type, such as minutes given as text, empties the
// whole answer, while a length or day out of range drops only its own sit.
TEST(ParseSits, ReadsTheAnswerStrictly) {
  // Counted from this entry, "14 days ago" is 2026-12-01, the oldest day kept; 2026-11-30 and the
  // following day, 2026-12-16, are dropped. A missing or empty day means the entry's own.
  auto entry = at("2026-12-15T09:30:00+01:00");
  // In the lengths row a null length is kept as 0 minutes, whereas a given 0 or 0.4 is dropped.
  // 19.5 rounds up to 20.
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::pair<std::string, int64_t>> want;  // day, minutes
  } cases[] = {
      {"prose around the object", "Sure! {\"sits\": [{\"minutes\": 25, \"day\": \"today\"}]} Hope that helps.",
       {{"2026-12-15", 25}}},
      {"two objects", "{\"sits\": []} and {\"sits\": [{\"minutes\": 5}]}", {}},
      {"no object", "no sits here", {}},
      {"rounding and case", "{\"sits\":[{\"minutes\":19.5,\"day\":\"Today\",\"practice\":\"  Body Scan \"}]}",
       {{"2026-12-15", 20}}},
      {"lengths out of range",
       "{\"sits\":[{\"minutes\":0.4},{\"minutes\":0},{\"minutes\":1441},{\"minutes\":1e300},{\"minutes\":-1e300},"
       "{\"minutes\":null,\"day\":\"yesterday\"}]}",
       {{"2026-12-14", 0}}},
      {"minutes as text spoil the answer", "{\"sits\":[{\"minutes\":20},{\"minutes\":\"20\"}]}", {}},
      {"a list for sits spoils it", "{\"sits\":{\"minutes\":20}}", {}},
      {"a day as a number spoils it", "{\"sits\":[{\"minutes\":20,\"day\":3}]}", {}},
      {"not an object", "{\"sits\":[20]}", {}},
      {"day words",
       "{\"sits\":[{\"minutes\":1,\"day\":\"tomorrow\"},{\"minutes\":2,\"day\":\"2 weeks ago\"},"
       "{\"minutes\":3,\"day\":\"1 day ago\"},{\"minutes\":4,\"day\":\"14 days ago\"},"
       "{\"minutes\":5,\"day\":\"15 days ago\"},{\"minutes\":6,\"day\":\"2026-11-30\"},"
       "{\"minutes\":7,\"day\":\"2026-12-16\"},{\"minutes\":8,\"day\":\"\"},{\"minutes\":9,\"day\":\"2026-12-01\"}]}",
       {{"2026-12-14", 3}, {"2026-12-01", 4}, {"2026-12-15", 8}, {"2026-12-01", 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = dv::parseSits(c.reply, entry);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].day, c.want[i].first);
      EXPECT_EQ(got[i].minutes, c.want[i].second);
    }
  }
  // The practice is trimmed and put in lower case, and the two-byte "ā" must come through whole.
  auto one = dv::parseSits("{\"sits\":[{\"minutes\":19.5,\"day\":\"Today\",\"practice\":\"  Mettā Walking \"}]}", entry);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].practice, "mettā walking");
}

TEST(ParseSits, CountsCalendarDaysAcrossAChangeOfSummerTime) {
  // London left summer time on 25 October 2026. Fourteen days back from 5 November is
  // 22 October, a day that started an hour earlier than 14 × 86,400 seconds before.
  dvtest::ScopedEnv tz("TZ", "Europe/London");
  // Makes the C library read the TZ value just set; without it, local time could still follow the
  // zone read earlier.
  tzset();
  auto entry = at("2026-11-05T08:00:00Z");
  auto got = dv::parseSits(
      "{\"sits\":[{\"minutes\":10,\"day\":\"14 days ago\"},{\"minutes\":11,\"day\":\"2026-10-22\"},"
      "{\"minutes\":12,\"day\":\"2026-10-21\"}]}",
      entry);
  // The third sit is dropped, since 21 October is fifteen days back.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].day, "2026-10-22");
  EXPECT_EQ(got[1].day, "2026-10-22");
  // The entry's own offset decides its day: late evening west of UTC is still that day.
  auto evening = at("2026-12-15T23:30:00-05:00");
  // 23:30 at -05:00 is 04:30 on the 16th in UTC, and also in London, the zone still set here. A
  // day taken from either would be 2026-12-16.
  auto late = dv::parseSits("{\"sits\":[{\"minutes\":10}]}", evening);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].day, "2026-12-15");
}

TEST_F(SitsTest, NoticingTwiceAddsNothingAndSameSitsAreStoredOnce) {
  // The first two are equal and count once, which leaves 20 and 30 minutes: two sits for each
  // turn.
  std::vector<Sit> parsed{sitOf("", today(), 20), sitOf("", today(), 20), sitOf("", today(), 30)};
  EXPECT_EQ(dv::logSits(store, "c", "t", parsed).size(), 2u);
  EXPECT_EQ(dv::logSits(store, "c", "t", parsed).size(), 0u);
  EXPECT_EQ(dv::logSits(store, "c", "other", parsed).size(), 2u);  // another entry's sits are its own
  EXPECT_EQ(stored().size(), 4u);
}

TEST_F(SitsTest, PromptListsOtherEntriesFromTheLastFortnight) {
  // Seen from 15 December, "a" is left out as the entry's own, "d" as fifteen days old and "e" as
  // later than the entry. "c", exactly fourteen days back, stays.
  store.mutate([&](dv::StoredData& d) {
    d.sits = {sitOf("a", "2026-12-14", 25, "breathing", "chat", "this"),
              sitOf("b", "2026-12-10", 0, "walking", "chat", "other"),
              sitOf("c", "2026-12-01", 15, "", "manual"),
              sitOf("d", "2026-11-30", 40, "old", "manual"),
              sitOf("e", "2026-12-16", 40, "later", "manual")};
  });
  auto entry = at("2026-12-15T07:05:00+01:00");
  std::vector<Sit> logged;
  store.view([&](const dv::StoredData& d) { logged = dv::alreadyLogged(d, "this", entry); });
  auto msgs = dv::noticeMessages("Sat for an hour this morning.", entry, logged);
  ASSERT_EQ(msgs.size(), 2u);
  const std::string& sys = msgs[0].Content;
  EXPECT_EQ(sys.rfind("You read one entry from someone's meditation journal", 0), 0u);
  EXPECT_NE(sys.find("{\"sits\": []}"), std::string::npos);
  // "b" shows that a length of 0 is printed as it is, and "c" that an empty practice leaves the
  // space after "minutes".
  std::string tail = "\n\nToday is Tuesday 15 December 2026 (2026-12-15).\n\nAlready logged:"
                     "\n- 2026-12-10: 0 minutes walking\n- 2026-12-01: 15 minutes ";
  // Stops the test before the subtraction below, which is unsigned and would wrap if the prompt
  // were shorter than the tail.
  ASSERT_GE(sys.size(), tail.size());
  EXPECT_EQ(sys.substr(sys.size() - tail.size()), tail);
  EXPECT_EQ(msgs[1].Role, "user");
  EXPECT_EQ(msgs[1].Content, "Sat for an hour this morning.");
}

TEST_F(SitsTest, NoticerLogsTheSitsOfAJournalTurnAndTellsTheInterface) {
  model.chat = [](const dv::Context&, const std::vector<halvorine::engine::Message>&) -> dv::Result<std::string> {
    return std::string("{\"sits\": [{\"minutes\": 20, \"day\": \"today\", \"practice\": \"breathing\"}]}");
  };
  build();
  putTurn("c1", "t1", "journal");
  // The reply says "today", which is counted from the entry's time, so the entry has to be of now
  // for the day to equal today().
  std::string now = dv::rfc3339(dv::Clock::get().now());
  sits->noticeSits("c1", "t1", "sat for twenty minutes", now);
  sits->waitNoticers();
  auto all = stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].source, "chat");
  EXPECT_EQ(all[0].turnId, "t1");
  EXPECT_EQ(all[0].day, today());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "sits:logged");
  EXPECT_EQ(events[0].second["turnId"], "t1");
  EXPECT_EQ(events[0].second["sits"].size(), 1u);
  // Noticed again (its mode switched away and back without removal): nothing new.
  sits->noticeSits("c1", "t1", "sat for twenty minutes", now);
  sits->waitNoticers();
  // The model gives the same answer again, but the turn already has that sit. Nothing is added, so
  // no second event is sent.
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(SitsTest, ATurnDeletedWhileItsNoticerWaitsForTheCardGetsNoSits) {
  std::atomic<int> asked{0};
  model.chat = [&](const dv::Context&, const std::vector<halvorine::engine::Message>&) -> dv::Result<std::string> {
    ++asked;
    return std::string("{\"sits\": [{\"minutes\": 20}]}");
  };
  build();
  putTurn("c1", "t1", "journal");
  // The returned function gives the card back. It is called only after waitNoticers(), so the
  // noticer cannot get the card before it is cancelled.
  auto narration = jobs.narrationJob();  // the card is taken: the noticer waits
  ASSERT_TRUE(narration);
  sits->noticeSits("c1", "t1", "sat", dv::rfc3339(dv::Clock::get().now()));
  {
    // Cancelling and dropping happen under one lock, so no noticer can pass its check on the
    // conversation between the two.
    std::lock_guard<std::mutex> lock(chatMu);  // as DeleteConversation does
    sits->cancelConversationNoticing("c1");
    ASSERT_TRUE(store.dropConversation("c1"));
  }
  // The narration still holds the card here, so this returns only if the cancellation wakes a
  // noticer that is waiting for it.
  sits->waitNoticers();
  (*narration)();
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(events.empty());
  // The card was given back by the noticer that gave up.
  auto again = jobs.narrationJob();
  EXPECT_TRUE(again);
}

TEST_F(SitsTest, ATurnTakenOutOfTheJournalMidRequestGetsNoSits) {
  // The mode changes while the model is answering, and nobody cancels the noticer: its own
  // check under the conversations' lock still keeps the sits out.
  std::promise<void> asking, answer;
  // `asking` tells the test that the request is under way, and `answer` holds it there until the
  // mode has changed. A promise can be set only once, so the model may be asked only once.
  model.chat = [&](const dv::Context&, const std::vector<halvorine::engine::Message>&) -> dv::Result<std::string> {
    asking.set_value();
    answer.get_future().wait();
    return std::string("{\"sits\": [{\"minutes\": 20}]}");
  };
  build();
  putTurn("c1", "t1", "journal");
  sits->noticeSits("c1", "t1", "sat", dv::rfc3339(dv::Clock::get().now()));
  asking.get_future().wait();
  // Replaces the stored turn while its request is open: same ids, but no longer in journal mode.
  putTurn("c1", "t1", "ask");
  answer.set_value();
  sits->waitNoticers();
  EXPECT_TRUE(stored().empty());

  // A cancelled noticer whose request already came back logs nothing either.
  std::promise<void> asking2, answer2;
  model.chat = [&](const dv::Context&, const std::vector<halvorine::engine::Message>&) -> dv::Result<std::string> {
    asking2.set_value();
    answer2.get_future().wait();
    return std::string("{\"sits\": [{\"minutes\": 20}]}");
  };
  build();
  putTurn("c2", "t2", "journal");
  sits->noticeSits("c2", "t2", "sat", dv::rfc3339(dv::Clock::get().now()));
  asking2.get_future().wait();
  // The turn stays stored in journal mode, so here only the cancellation can keep its sits out.
  sits->cancelNoticing("t2");
  answer2.set_value();
  sits->waitNoticers();
  EXPECT_TRUE(stored().empty());
}

TEST_F(SitsTest, AnUnreadableConversationTakesItsSitsWithIt) {
  dv::logSits(store, "gone", "t1", {sitOf("", today(), 20)});
  dv::logSits(store, "kept", "t2", {sitOf("", today(), 25)});
  ASSERT_TRUE(sits->SaveSit(SitInput{"", today(), 30, "", ""}));
  ASSERT_TRUE(dv::dropConversationSits(store, "gone"));
  // The sit saved by hand has an empty conversation id. Dropping the sits of "" must not match it,
  // or every sit entered by hand would go too.
  ASSERT_TRUE(dv::dropConversationSits(store, ""));
  auto all = stored();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].conversationId, "kept");
  EXPECT_EQ(all[1].source, "manual");
}

}  // namespace
