// The records the user's data is made of, with the JSON keys they are stored under.
// Lists are never null: an absent or null list reads as empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"

namespace dv {

struct Source {
  std::string kind;  // "sutta", "doc", "person" or "term"
  std::string id;
  std::string label;
  std::string title;
  int64_t chapter = 0;
  int64_t block = 0;
  std::string snippet;
};

struct Settings {
  std::string theme = "system";
  double fontSize = 17;
  int64_t measure = 0;
};

struct ConversationMeta {
  std::string id;
  std::string title;
  std::string createdAt;
  std::string updatedAt;
  int64_t turns = 0;
  int64_t journal = 0;
};

struct Turn {
  std::string id;
  std::string mode;
  std::string text;
  std::string answer;
  std::vector<Source> sources;
  std::string createdAt;
  bool partial = false;
};

struct Conversation {
  std::string id;
  std::string title;
  std::string createdAt;
  std::string updatedAt;
  std::vector<Turn> turns;
};

// One journal turn as the journal lists it: the reader's entry, the companion's reply and
// the passages it was given.
struct JournalEntry {
  std::string conversationId;
  std::string turnId;
  std::string text;
  std::string answer;
  std::vector<Source> sources;
  std::string createdAt;  // the turn's time, RFC 3339
};

struct Exchange {
  std::string mode;
  std::string question;
  std::string answer;
};

// A highlight as the interface sends it to be saved.
struct NoteInput {
  std::string id;
  std::string kind;
  std::string textId;
  int64_t chapter = 0;
  int64_t pos = 0;
  std::string startBlock;
  std::string endBlock;
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  std::string quote;
  std::string explanation;
  std::string mode;
  std::vector<Exchange> thread;
  std::string text;
  std::string color;
};

// A kept highlight: what was sent, with the fields the program derives. Its record lists
// the sent fields first, then these.
struct Note : NoteInput {
  std::string label;
  std::string title;
  std::string createdAt;
  std::string updatedAt;
};

struct Sit {
  std::string id;
  std::string day;
  int64_t minutes = 0;
  std::string practice;
  std::string note;
  std::string source;
  std::string conversationId;
  std::string turnId;
  std::string createdAt;
};

struct StoredData {
  Settings settings;
  std::vector<ConversationMeta> conversations;
  std::vector<Note> notes;
  std::vector<Sit> sits;
};

// Settings within their allowed ranges: an unknown theme becomes "system"; a font size of
// 0 becomes 17, then is kept within 13..28; a measure of 0 means no limit, any other is
// kept within 40..160.
Settings normaliseSettings(Settings s);

// The listing record of a conversation: counts its turns and its journal turns.
ConversationMeta metaOf(const Conversation& c);

void to_json(Json& j, const Source& v);
void from_json(const Json& j, Source& v);
void to_json(Json& j, const Settings& v);
void from_json(const Json& j, Settings& v);
void to_json(Json& j, const ConversationMeta& v);
void from_json(const Json& j, ConversationMeta& v);
void to_json(Json& j, const Turn& v);
void from_json(const Json& j, Turn& v);
void to_json(Json& j, const Conversation& v);
void from_json(const Json& j, Conversation& v);
void to_json(Json& j, const JournalEntry& v);
void from_json(const Json& j, JournalEntry& v);
void to_json(Json& j, const Exchange& v);
void from_json(const Json& j, Exchange& v);
void to_json(Json& j, const NoteInput& v);
void from_json(const Json& j, NoteInput& v);
void to_json(Json& j, const Note& v);
void from_json(const Json& j, Note& v);
void to_json(Json& j, const Sit& v);
void from_json(const Json& j, Sit& v);
void to_json(Json& j, const StoredData& v);
void from_json(const Json& j, StoredData& v);

}  // namespace dv
