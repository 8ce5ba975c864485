/*
 * Maps the user's records to and from JSON, brings settings into range and derives a
 * conversation's listing record. The to_json and from_json pairs are the hooks the JSON library
 * finds by argument type, so nested lists such as a conversation's turns, and their sources,
 * convert through the pair of their element type. Each reader checks for an object before it reads
 * fields, and fills the record passed in. The two halves of a pair must use the same key names, or
 * data already stored no longer reads back.
 */
#include "app/records.h"

#include <cmath>

namespace dv {

Settings normaliseSettings(Settings s) {
  if (s.theme != "dark" && s.theme != "light" && s.theme != "system") s.theme = "system";
  // The 0 case has to come before the lower bound, or 0 would end as 13 instead of 17. A size of 5
  // becomes 13 and 40 becomes 28.
  if (s.fontSize == 0) s.fontSize = 17;
  if (s.fontSize < 13) s.fontSize = 13;
  if (s.fontSize > 28) s.fontSize = 28;
  // 0 skips the clamp because it stands for no limit; 12 becomes 40, 500 becomes 160, and a
  // negative value also becomes 40.
  if (s.measure != 0) {
    if (s.measure < 40) s.measure = 40;
    if (s.measure > 160) s.measure = 160;
  }
  return s;
}

ConversationMeta metaOf(const Conversation& c) {
  // Filled by position, so the order must follow the fields of ConversationMeta. The first four
  // are all strings, and swapping two would still compile. The final 0 is the journal count that
  // the loop below raises.
  ConversationMeta m{c.id, c.title, c.createdAt, c.updatedAt,
                     static_cast<int64_t>(c.turns.size()), 0};
  // A journal turn counts in both totals: five turns, two of them journal, give turns 5 and
  // journal 2.
  for (const auto& t : c.turns)
    if (t.mode == "journal") ++m.journal;
  return m;
}

void to_json(Json& j, const Source& v) {
  // A braced list of key and value pairs becomes a JSON object. Empty strings and zeros are
  // written too, so the record has the same keys whatever its values.
  j = Json{{"kind", v.kind},   {"id", v.id},       {"label", v.label},    {"title", v.title},
           {"chapter", v.chapter}, {"block", v.block}, {"snippet", v.snippet}};
}
void from_json(const Json& j, Source& v) {
  expectObject(j);
  readField(j, "kind", v.kind);
  readField(j, "id", v.id);
  readField(j, "label", v.label);
  readField(j, "title", v.title);
  readField(j, "chapter", v.chapter);
  readField(j, "block", v.block);
  readField(j, "snippet", v.snippet);
}

void to_json(Json& j, const Settings& v) {
  j = Json{{"theme", v.theme}, {"fontSize", v.fontSize}, {"measure", v.measure}};
}
// Theme and font size are taken as stored, so the caller must still run normaliseSettings. An
// empty object gives "", 0 and 0, which that turns into "system", 17 and no limit.
void from_json(const Json& j, Settings& v) {
  expectObject(j);
  v = Settings{"", 0, 0};  // absent keys read as empty, then normalised by the caller
  readField(j, "theme", v.theme);
  readField(j, "fontSize", v.fontSize);
  // A stored measure may be any JSON number (1e30, 2^63); one beyond the 64-bit range must
  // be clamped while it is still a floating-point number, since converting it is undefined.
  if (auto it = j.find("measure"); it != j.end() && it->is_number()) {
    // Truncation comes before the tests, so 0.7 becomes 0 and means no limit, while 39.9 becomes
    // 39 and then 40. 1e30 becomes 160 by comparison alone; the cast is reached just for values
    // from 40 to 160.
    double m = std::trunc(it->get<double>());
    v.measure = m == 0 ? 0 : m < 40 ? 40 : m > 160 ? 160 : static_cast<int64_t>(m);
  } else {
    readField(j, "measure", v.measure);
  }
}

// Here "turns" is a number, the count from metaOf; in a full Conversation the same key holds the
// array of turns, so the two records cannot be read as each other.
void to_json(Json& j, const ConversationMeta& v) {
  j = Json{{"id", v.id},         {"title", v.title}, {"createdAt", v.createdAt},
           {"updatedAt", v.updatedAt}, {"turns", v.turns}, {"journal", v.journal}};
}
void from_json(const Json& j, ConversationMeta& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "title", v.title);
  readField(j, "createdAt", v.createdAt);
  readField(j, "updatedAt", v.updatedAt);
  readField(j, "turns", v.turns);
  readField(j, "journal", v.journal);
}

void to_json(Json& j, const Turn& v) {
  j = Json{{"id", v.id},         {"mode", v.mode},       {"text", v.text},
           {"answer", v.answer}, {"sources", v.sources}, {"createdAt", v.createdAt}};
  // Written just for a partial turn, so a finished one carries no such key and the reader has to
  // cope with its absence.
  if (v.partial) j["partial"] = true;
}
void from_json(const Json& j, Turn& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "mode", v.mode);
  readField(j, "text", v.text);
  readField(j, "answer", v.answer);
  readField(j, "sources", v.sources);
  readField(j, "createdAt", v.createdAt);
  readField(j, "partial", v.partial);
}

void to_json(Json& j, const Conversation& v) {
  j = Json{{"id", v.id},
           {"title", v.title},
           {"createdAt", v.createdAt},
           {"updatedAt", v.updatedAt},
           {"turns", v.turns}};
}
void from_json(const Json& j, Conversation& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "title", v.title);
  readField(j, "createdAt", v.createdAt);
  readField(j, "updatedAt", v.updatedAt);
  readField(j, "turns", v.turns);
}

void to_json(Json& j, const JournalEntry& v) {
  j = Json{{"conversationId", v.conversationId}, {"turnId", v.turnId}, {"text", v.text},
           {"answer", v.answer}, {"sources", v.sources}, {"createdAt", v.createdAt}};
}
void from_json(const Json& j, JournalEntry& v) {
  expectObject(j);
  readField(j, "conversationId", v.conversationId);
  readField(j, "turnId", v.turnId);
  readField(j, "text", v.text);
  readField(j, "answer", v.answer);
  readField(j, "sources", v.sources);
  readField(j, "createdAt", v.createdAt);
}

// The element type of a note's thread; its key for the reader's words is "question", where a Turn
// uses "text".
void to_json(Json& j, const Exchange& v) {
  j = Json{{"mode", v.mode}, {"question", v.question}, {"answer", v.answer}};
}
void from_json(const Json& j, Exchange& v) {
  expectObject(j);
  readField(j, "mode", v.mode);
  readField(j, "question", v.question);
  readField(j, "answer", v.answer);
}

void to_json(Json& j, const NoteInput& v) {
  j = Json{{"id", v.id},
           {"kind", v.kind},
           {"textId", v.textId},
           {"chapter", v.chapter},
           {"pos", v.pos},
           {"startBlock", v.startBlock},
           {"endBlock", v.endBlock},
           {"startOffset", v.startOffset},
           {"endOffset", v.endOffset},
           {"quote", v.quote},
           {"explanation", v.explanation},
           {"mode", v.mode},
           {"thread", v.thread},
           {"text", v.text},
           {"color", v.color}};
}
void from_json(const Json& j, NoteInput& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "kind", v.kind);
  readField(j, "textId", v.textId);
  readField(j, "chapter", v.chapter);
  readField(j, "pos", v.pos);
  readField(j, "startBlock", v.startBlock);
  readField(j, "endBlock", v.endBlock);
  readField(j, "startOffset", v.startOffset);
  readField(j, "endOffset", v.endOffset);
  readField(j, "quote", v.quote);
  readField(j, "explanation", v.explanation);
  readField(j, "mode", v.mode);
  readField(j, "thread", v.thread);
  readField(j, "text", v.text);
  readField(j, "color", v.color);
}

void to_json(Json& j, const Note& v) {
  // The cast picks the NoteInput overload; without it this function would call itself without end.
  // It must also run first, because it assigns the whole of j and would wipe out keys added
  // earlier.
  to_json(j, static_cast<const NoteInput&>(v));
  j["label"] = v.label;
  j["title"] = v.title;
  j["createdAt"] = v.createdAt;
  j["updatedAt"] = v.updatedAt;
}
void from_json(const Json& j, Note& v) {
  // The base reader also makes the object check, so it has to run before the derived fields are
  // read.
  from_json(j, static_cast<NoteInput&>(v));
  readField(j, "label", v.label);
  readField(j, "title", v.title);
  readField(j, "createdAt", v.createdAt);
  readField(j, "updatedAt", v.updatedAt);
}

void to_json(Json& j, const Sit& v) {
  j = Json{{"id", v.id},
           {"day", v.day},
           {"minutes", v.minutes},
           {"practice", v.practice},
           {"note", v.note},
           {"source", v.source}};
  // The link to a conversation turn is optional, and an empty id leaves its key out altogether.
  // createdAt is set after both, so it follows them where Json keeps insertion order.
  if (!v.conversationId.empty()) j["conversationId"] = v.conversationId;
  if (!v.turnId.empty()) j["turnId"] = v.turnId;
  j["createdAt"] = v.createdAt;
}
void from_json(const Json& j, Sit& v) {
  expectObject(j);
  readField(j, "id", v.id);
  readField(j, "day", v.day);
  readField(j, "minutes", v.minutes);
  readField(j, "practice", v.practice);
  readField(j, "note", v.note);
  readField(j, "source", v.source);
  readField(j, "conversationId", v.conversationId);
  readField(j, "turnId", v.turnId);
  readField(j, "createdAt", v.createdAt);
}

// The conversations here are listing records with counts, not the turns themselves.
void to_json(Json& j, const StoredData& v) {
  j = Json{{"settings", v.settings},
           {"conversations", v.conversations},
           {"notes", v.notes},
           {"sits", v.sits}};
}
void from_json(const Json& j, StoredData& v) {
  expectObject(j);
  // Settings come out of this as their own reader leaves them, not yet normalised.
  readField(j, "settings", v.settings);
  readField(j, "conversations", v.conversations);
  readField(j, "notes", v.notes);
  readField(j, "sits", v.sits);
}

}  // namespace dv
