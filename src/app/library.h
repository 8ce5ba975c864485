// The records the reading operations hand to the interface.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/corpus.h"

namespace dv {

struct CorpusInfo {
  int64_t suttas = 0, documents = 0, people = 0, terms = 0, passages = 0;
};

struct SuttaMeta {
  std::string id, col, label, title, pali, group;
};

struct SuttaView {
  SuttaMeta meta;
  std::string collection, groupName;
  std::vector<Block> blocks;
  std::string prev, next;
};

struct DocMeta {
  std::string id, title, blurb, shelf;
  std::vector<std::string> chapters;
  int64_t words = 0;
};

struct PersonView {
  Person person;
  std::vector<SuttaMeta> related;
};

struct TermMeta {
  std::string id, term, gloss, group, shortText;
};

struct TermView {
  TermMeta meta;
  std::string longText;
  std::vector<TermMeta> related;
  std::vector<SuttaMeta> suttas;
};

SuttaMeta suttaMeta(const Sutta& s);
TermMeta termMeta(const Term& t);
// The lexicon's groups in display order.
const std::vector<std::string>& lexiconGroups();

void to_json(Json& j, const CorpusInfo& v);
void to_json(Json& j, const SuttaMeta& v);
void to_json(Json& j, const SuttaView& v);
void to_json(Json& j, const DocMeta& v);
void to_json(Json& j, const PersonView& v);
void to_json(Json& j, const TermMeta& v);
void to_json(Json& j, const TermView& v);

}  // namespace dv
