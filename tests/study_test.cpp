/*
 * Exercises how highlights are saved, listed, updated and deleted, and how a highlighted passage
 * becomes the messages sent to the model. A small corpus built in memory stands behind the tests,
 * and a store in a temporary folder keeps the notes, so a second store over the same folder shows
 * what reached the disk. The message tests call the builder directly on the corpus, while the
 * fixture tests go through a study object that joins store and library. The model is replaced by a
 * callback that records its arguments. The last test saves from several threads at once and then
 * reads the folder afresh.
 */
#include "app/study.h"

#include "app/sits.h"

#include <gtest/gtest.h>

#include <thread>

#include "library_fixture.h"
#include "platform/unicode.h"
#include "test_util.h"

namespace {

using dv::Exchange;
using dv::ExplainRequest;
using dv::NoteInput;

// A discourse of six blocks, a guide whose first chapter is all contents entries, and two
// lexicon entries.
std::shared_ptr<dv::Corpus> studyLibrary() {
  auto c = std::make_shared<dv::Corpus>();
  std::vector<dv::Block> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(dvtest::para("Block " + std::to_string(i) + " of the discourse."));
  // Block 2 holds the words that the requests below quote. The other blocks carry their own number
  // in their text, so a test can tell from a prompt which blocks were taken into it.
  blocks[2].text = "The mendicant develops mindfulness of breathing.";
  c->suttas = {dvtest::sutta("mn118", "mn", "mn-2", blocks), dvtest::sutta("mn10", "mn", "mn-1")};
  dv::Document d;
  d.id = "guide";
  d.title = "A Guide to Sitting";
  dv::DocChapter toc{"Contents", {}};
  for (int i = 0; i < 4; ++i) {
    dv::Block b = dvtest::para("Chapter " + std::to_string(i), "toc");
    // The guide's block ids are set by hand as chapter and position, so "g0-1" is the second
    // contents entry of chapter 0.
    b.id = "g0-" + std::to_string(i);
    toc.blocks.push_back(b);
  }
  dv::DocChapter one{"1. Posture", {dvtest::para("Sit upright.")}};
  one.blocks[0].id = "g1-0";
  d.chapters = {toc, one};
  c->docs = {d};
  dv::Term sati = dvtest::term("sati", "sati", {"mindfulness"});
  sati.gloss = "mindfulness";
  sati.shortText = "Keeping something in mind.";
  dv::Term jhana = dvtest::term("jhana", "jhāna", {"absorption"});
  c->terms = {sati, jhana};
  // Comes last, when the discourses, the guide and the terms are all in place to be indexed.
  dv::indexCorpus(*c, true);
  return c;
}

// The members depend on their order: the store needs the folder's path, and the study takes both
// store and library. Destruction runs the other way, so the folder is removed last.
class StudyTest : public ::testing::Test {
 protected:
  dvtest::TempDir dir;
  dv::Store store{dir.path()};
  dv::Library library{[] { return dv::Result<std::shared_ptr<dv::Corpus>>(studyLibrary()); }};
  dv::Study study{store, library};

  // Gives a note that passes the checks once kind, id and chapter name a real place, so a test
  // changes only the field it is about. The quote has blanks at both ends to show whether saving
  // trims it. Colour, id and thread are left unset.
  static NoteInput input(const std::string& kind, const std::string& id, int64_t chapter = 0) {
    NoteInput n;
    n.kind = kind;
    n.textId = id;
    n.chapter = chapter;
    n.startBlock = "s-b1";
    n.endBlock = "s-b2";
    n.startOffset = 3;
    n.endOffset = 9;
    n.quote = "  mindfulness of breathing ";
    return n;
  }
};

TEST_F(StudyTest, SaveNoteChecksThePlaceAndKeepsWhatWasSent) {
  // Each case spoils one thing in an otherwise good note. The guide has chapters 0 and 1, so -1
  // and 2 are the nearest values outside the range on either side.
  struct Case {
    NoteInput in;
    std::string error;
  } cases[] = {
      {input("person", "mn118"), "a highlight must be in a discourse or a guide"},
      {[] { auto n = input("sutta", "mn118"); n.quote = " \n\t "; return n; }(), "there is nothing in this highlight to keep"},
      {input("sutta", "mn999"), "that discourse is not in the library"},
      {input("doc", "nope"), "that guide is not in the library"},
      {input("doc", "guide", -1), "that guide has no such chapter"},
      {input("doc", "guide", 2), "that guide has no such chapter"},
  };
  for (const auto& c : cases) {
    auto r = study.SaveNote(c.in);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A refused save must leave nothing behind in the store.
  EXPECT_TRUE(study.ListNotes().empty());

  auto sutta = study.SaveNote(input("sutta", "mn118", 7));  // any chapter in a discourse
  ASSERT_TRUE(sutta) << sutta.error().message();
  EXPECT_EQ(sutta->label, "mn118");
  EXPECT_EQ(sutta->title, "Title of mn118");
  // Blanks count for nothing when deciding whether a quote is empty, yet a quote that is accepted
  // keeps its outer blanks. Trimming it would break the match with what the reader selected.
  EXPECT_EQ(sutta->quote, "  mindfulness of breathing ");
  EXPECT_EQ(sutta->color, "gold");
  // No thread was sent, and the JSON still has an array there, so a reader of it can loop without
  // a check for null.
  EXPECT_TRUE(dv::Json(*sutta)["thread"].is_array());
  auto guide = study.SaveNote(input("doc", "guide", 1));
  ASSERT_TRUE(guide);
  // For a guide the label is the document's title and the title is the chapter's. For a discourse
  // the label is the id.
  EXPECT_EQ(guide->label, "A Guide to Sitting");
  EXPECT_EQ(guide->title, "1. Posture");
}

TEST_F(StudyTest, ColoursUpdatesAndRoundTrip) {
  // A colour outside the known names becomes gold instead of failing the save. The match is exact,
  // so "Plum" with a capital falls back too.
  for (auto [sent, kept] : std::vector<std::pair<std::string, std::string>>{
           {"iron", "iron"}, {"Plum", "gold"}, {"blue", "gold"}, {"", "gold"}, {"rust", "rust"}}) {
    auto in = input("sutta", "mn118");
    in.color = sent;
    auto r = study.SaveNote(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->color, kept) << sent;
  }
  auto first = study.SaveNote(input("sutta", "mn118"));
  ASSERT_TRUE(first);
  // Lets the clock move on, so that the update's time can differ from the time of creation.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Sending an existing id replaces the note's contents, here even its place, from a discourse to
  // a guide. The id and creation time stay, and label and title are worked out again from the new
  // place.
  auto upd = input("doc", "guide", 1);
  upd.id = first->id;
  upd.text = "my thought";
  upd.thread = {Exchange{"explain", "", "It means…"}};
  upd.explanation = "It means…";
  upd.mode = "explain";
  auto second = study.SaveNote(upd);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->createdAt, first->createdAt);
  EXPECT_NE(second->updatedAt, first->updatedAt);
  EXPECT_EQ(second->title, "1. Posture");

  // A fresh store over the same folder reads back exactly what was kept.
  dv::Store again{dir.path()};
  dv::Study reread{again, library};
  auto list = reread.ListNotes();
  // Five notes from the colour loop and the one that was then updated; the update added none.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back().id, list.back().id);
  auto it = std::find_if(list.begin(), list.end(), [&](const dv::Note& n) { return n.id == first->id; });
  ASSERT_NE(it, list.end());
  // Comparing the JSON covers all that is written out for a note, so a field lost on the way to
  // disk or back shows up here.
  EXPECT_EQ(dv::Json(*it), dv::Json(*second));
  EXPECT_EQ(list.front().id, first->id);  // newest created first; an update keeps its place by creation

  auto unknown = input("sutta", "mn118");
  // An id the store does not hold is not adopted: the note is saved as a new one under an id of
  // the study's own making.
  unknown.id = "20200101000000-00000000";
  auto fresh = study.SaveNote(unknown);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, unknown.id);
  // Deleting a highlight that is not there counts as success, so repeating a delete does no harm.
  // The count then goes from seven to six through the one real deletion.
  EXPECT_TRUE(study.DeleteNote("no such highlight"));
  EXPECT_TRUE(study.DeleteNote(first->id));
  EXPECT_EQ(study.ListNotes().size(), 6u);
}

TEST_F(StudyTest, TheFiveThousandFirstHighlightDropsTheEarliest) {
  // Fills the store to its limit directly, which avoids thousands of calls to SaveNote. The next
  // save makes one too many, so "old-0" goes and "old-1" becomes the first.
  store.mutate([&](dv::StoredData& d) {
    for (size_t i = 0; i < dv::kMaxNotes; ++i) {
      dv::Note n;
      n.id = "old-" + std::to_string(i);
      d.notes.push_back(n);
    }
  });
  ASSERT_TRUE(study.SaveNote(input("sutta", "mn118")));
  std::vector<dv::Note> all;
  // Looks at the stored order, which runs from oldest to newest; ListNotes gives the reverse.
  store.view([&](const dv::StoredData& d) { all = d.notes; });
  ASSERT_EQ(all.size(), dv::kMaxNotes);
  EXPECT_EQ(all.front().id, "old-1");
}

ExplainRequest request(const std::string& mode, const std::string& startBlock = "s-b2") {
  ExplainRequest r;
  r.kind = "sutta";
  r.textId = "mn118";
  r.startBlock = startBlock;
  r.quote = "mindfulness of breathing";
  r.mode = mode;
  return r;
}

TEST(ExplainMessages, PlaceContextAndRequestByMode) {
  auto c = studyLibrary();
  // An unknown mode is treated as "explain", and the question of an "ask" is trimmed. The "define"
  // case takes its wording from explainRequestText, so it checks only that this text is used, not
  // what it says.
  struct Case {
    std::string mode, question, last;
  } cases[] = {
      {"explain", "", "Explain what this passage is saying, in plain English."},
      {"anything", "", "Explain what this passage is saying, in plain English."},
      {"why", "", "Say why this passage matters: what it is doing at this point in the text, and where it sits in the teaching as a whole."},
      {"simple", "", "Say what this passage means as simply as you can, for someone who has never read a Buddhist text. Everyday words; one small example if it helps."},
      {"define", "", dv::explainRequestText("define")},
      {"ask", "  Who is speaking?  ", "Who is speaking?"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.mode);
    auto r = request(cs.mode);
    r.question = cs.question;
    auto msgs = dv::explainMessages(*c, r);
    ASSERT_TRUE(msgs);
    // Without history there are just two messages: the instructions with the context, then the
    // request with the quote.
    ASSERT_EQ(msgs->size(), 2u);
    EXPECT_EQ((*msgs)[1].Role, "user");
    EXPECT_EQ((*msgs)[1].Content, "The highlighted passage:\n\"\"\"\nmindfulness of breathing\n\"\"\"\n\n" + cs.last);
  }
  const std::string sys = (*dv::explainMessages(*c, request("explain")))[0].Content;
  EXPECT_EQ(sys.rfind("You are dovaren, a companion for someone reading the early Buddhist discourses", 0), 0u);
  EXPECT_NE(sys.find("How to answer:\n- "), std::string::npos);
  EXPECT_NE(sys.find("\n\nThe reader is in mn118, \"Title of mn118\", a discourse."), std::string::npos);
  // Blocks 0 to 5 around block 2 (three either side, within the text).
  EXPECT_NE(sys.find("WHERE IT SITS\n\"\"\"\nBlock 0 of the discourse.\n\nBlock 1"), std::string::npos);
  EXPECT_NE(sys.find("Block 5 of the discourse.\n\"\"\"\n"), std::string::npos);
  // The line is put together from the term's name, gloss and short text as set in studyLibrary.
  EXPECT_NE(sys.find("\nTHE LEXICON ON ITS TERMS\n- sati (mindfulness): Keeping something in mind.\n"), std::string::npos);
  // Related passages never include the text being read, a biography or a lexicon entry.
  if (auto at = sys.find("RELATED PASSAGES"); at != std::string::npos) {
    EXPECT_EQ(sys.find("[mn118 ", at), std::string::npos);
    // A passage opens its line with "[", so counting those openings after the heading counts the
    // passages.
    size_t n = 0;
    for (size_t p = sys.find("\n[", at); p != std::string::npos; p = sys.find("\n[", p + 1)) ++n;
    EXPECT_LE(n, 3u);
  }
}

TEST(ExplainMessages, EdgesOfTheContextAndTheGuide) {
  auto c = studyLibrary();
  auto at = [&](const std::string& block) { return (*dv::explainMessages(*c, request("explain", block)))[0].Content; };
  // The window is three blocks either side, cut at the ends of the text. Around block 1 it would
  // be -2 to 4 and becomes 0 to 4; around block 5 it would be 2 to 8 and becomes 2 to 5. An
  // unknown block id is no error and gives blocks 0 to 3.
  std::string first = at("s-b1"), last = at("s-b5"), missing = at("nope");
  EXPECT_NE(first.find("Block 0 of the discourse."), std::string::npos);
  EXPECT_NE(first.find("Block 4 of the discourse."), std::string::npos);
  EXPECT_EQ(first.find("Block 5 of the discourse."), std::string::npos);
  EXPECT_EQ(last.find("Block 1 of the discourse."), std::string::npos);
  EXPECT_NE(last.find("\"\"\"\nThe mendicant develops"), std::string::npos);  // blocks 2 to 5
  EXPECT_NE(missing.find("Block 3 of the discourse.\n\"\"\""), std::string::npos);  // the first four
  EXPECT_EQ(missing.find("Block 4 of"), std::string::npos);

  // Contents entries are left out of the context. When nothing else is near, the whole section is
  // dropped, with no empty pair of quotes left in its place.
  ExplainRequest g = request("explain", "g0-1");
  g.kind = "doc";
  g.textId = "guide";
  g.chapter = 0;
  std::string sys = (*dv::explainMessages(*c, g))[0].Content;
  EXPECT_NE(sys.find("\n\nThe reader is in the study guide *A Guide to Sitting*, in \"Contents\"."), std::string::npos);
  EXPECT_EQ(sys.find("WHERE IT SITS"), std::string::npos);  // only contents entries around it

  for (auto [kind, id, chapter, error] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
           {"sutta", "mn999", 0, "that discourse is not in the library"},
           {"doc", "nope", 0, "that guide is not in the library"},
           {"doc", "guide", 5, "that guide has no such chapter"},
           {"person", "x", 0, "there is nothing of that kind to read"}}) {
    ExplainRequest r = request("explain");
    r.kind = kind;
    r.textId = id;
    r.chapter = chapter;
    auto m = dv::explainMessages(*c, r);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), error);
  }
}

TEST(ExplainMessages, TheLastFourExchangesWithTheHighlightOnTheFirst) {
  auto c = studyLibrary();
  auto r = request("why");
  // Only the last four of these six count, and the choice is made before blank answers are
  // dropped, so "two" does not move up to replace the empty "define". The messages are then the
  // instructions at 0, pairs at 1-2, 3-4 and 5-6, and the request at 7.
  r.history = {Exchange{"explain", "", "one"},      Exchange{"simple", "", "two"},
               Exchange{"ask", "What is it?", "three"}, Exchange{"ask", "  ", "four"},
               Exchange{"define", "", ""},          Exchange{"why", "", std::string(2000, 'w') + " end."}};
  auto msgs = dv::explainMessages(*c, r);
  ASSERT_TRUE(msgs);
  // Of the last four, the one with a blank answer adds nothing: three pairs and the request.
  ASSERT_EQ(msgs->size(), 1u + 6u + 1u);
  EXPECT_EQ((*msgs)[1].Content, "The highlighted passage:\n\"\"\"\nmindfulness of breathing\n\"\"\"\n\nWhat is it?");
  EXPECT_EQ((*msgs)[2].Content, "three");
  EXPECT_EQ((*msgs)[3].Content, "Explain this passage.");  // an "ask" without its question
  EXPECT_EQ((*msgs)[5].Content, "Why does it matter?");
  EXPECT_EQ((*msgs)[6].Role, "assistant");
  // The last answer has 2005 characters and is cut to 1200 plus the two of the ending. Code points
  // are counted because the ellipsis takes several bytes in UTF-8.
  EXPECT_LE(dv::codePoints((*msgs)[6].Content), 1202u);  // 1200 characters and " …"
  EXPECT_EQ((*msgs)[7].Content, dv::explainRequestText("why"));  // no second copy of the highlight
}

TEST_F(StudyTest, ExplainRefusesBeforeAskingAndKeepsAStoppedAnswer) {
  // The value -1 shows that the callback has not run. It still stands after both refusals, so a
  // blank quote or a missing question is turned away before the model is asked.
  double temperature = -1;
  std::string stream;
  dv::Study s{store, library, [&](const std::string& id, const std::vector<halvorine::engine::Message>&, double t) {
                temperature = t;
                stream = id;
                halvorine::engine::Reply r;
                r.Text = "  So far  ";
                // The reply carries both text and a cancel error. Text received before a stop is
                // worth keeping, so Explain returns it trimmed and reports success.
                r.Err = dv::Status(dv::canceledError());
                return r;
              }};
  auto blankQuote = request("explain");
  blankQuote.quote = "  ";
  EXPECT_EQ(s.Explain(blankQuote).error().message(), "nothing was highlighted");
  auto noQuestion = request("ask");
  EXPECT_EQ(s.Explain(noQuestion).error().message(), "there is no question to answer yet");
  EXPECT_EQ(temperature, -1);

  auto got = s.Explain(request("define"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "So far");
  EXPECT_EQ(temperature, 0.25);
  // A request without a stream id gets "explain"; one that names its own, as below, keeps it.
  EXPECT_EQ(stream, "explain");
  auto why = request("why");
  why.streamId = "explain-abc";
  ASSERT_TRUE(s.Explain(why));
  EXPECT_EQ(temperature, 0.4);
  EXPECT_EQ(stream, "explain-abc");
}

}  // namespace

namespace {

// Two tabs of the interface saving at once: every sit and every edit of a highlight lands.
TEST(StudyConcurrency, ConcurrentSavesLoseNothing) {
  dvtest::TempDir dir;
  dv::Store store{dir.path()};
  dv::Library library{[] { return dv::Result<std::shared_ptr<dv::Corpus>>(studyLibrary()); }};
  dv::Study study{store, library};
  dv::Jobs jobs{nullptr};
  dv::Sits sits{store, jobs, {}, nullptr, [](const std::string&, const dv::Json&) {}};
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::string> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    NoteInput n;
    n.kind = "sutta";
    n.textId = "mn118";
    n.quote = "q" + std::to_string(t);
    // The notes are made before the threads start, so the threads only edit and the number of
    // notes must stay at four.
    ids[t] = study.SaveNote(n)->id;
  }
  std::vector<std::thread> tabs;
  for (int t = 0; t < kThreads; ++t)
    tabs.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        NoteInput n;
        // Each thread edits a note of its own, one edit after the other. The last text is
        // therefore known, "edit 24", however the threads interleave.
        n.id = ids[t];
        n.kind = "sutta";
        n.textId = "mn118";
        n.quote = "q" + std::to_string(t);
        n.text = "edit " + std::to_string(i);
        // A failed ASSERT leaves only this lambda, so it ends one thread's work and not the test;
        // the counts below would then fall short.
        ASSERT_TRUE(study.SaveNote(n));
        ASSERT_TRUE(sits.SaveSit(dv::SitInput{"", "2024-01-01", t * 100 + i, "", ""}));
      }
    });
  for (auto& t : tabs) t.join();
  // Reads through a new store, so the counts come from the folder and not from the first store's
  // memory: 4 times 25 sits, and 4 notes.
  dv::Store reread{dir.path()};
  dv::StoredData d;
  reread.view([&](const dv::StoredData& x) { d = x; });
  EXPECT_EQ(d.sits.size(), size_t(kThreads * kEach));
  ASSERT_EQ(d.notes.size(), size_t(kThreads));
  for (const auto& n : d.notes) EXPECT_EQ(n.text, "edit " + std::to_string(kEach - 1));
}

}  // namespace
