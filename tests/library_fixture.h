// A small library built by hand, for tests of references, marking and search.
#pragma once

#include "app/corpus.h"
#include "app/marks.h"

namespace dvtest {

inline dv::Block para(const std::string& text, const std::string& kind = "p") {
  dv::Block b;
  b.kind = kind;
  b.text = text;
  return b;
}

inline dv::Sutta sutta(const std::string& id, const std::string& col, const std::string& group,
                       std::vector<dv::Block> blocks = {}) {
  dv::Sutta s;
  s.id = id;
  s.col = col;
  s.group = group;
  s.label = id;
  s.title = "Title of " + id;
  s.blocks = std::move(blocks);
  if (s.blocks.empty()) s.blocks.push_back(para("Text of " + id + "."));
  for (size_t i = 0; i < s.blocks.size(); ++i) s.blocks[i].id = "s-b" + std::to_string(i);
  return s;
}

// Indexes the record's lists the way the library load does (without the passage index).
inline void indexFixture(dv::Corpus& c) { dv::indexCorpus(c, false); }

inline dv::Term term(const std::string& id, const std::string& name, std::vector<std::string> match,
                     const std::string& group = "Core teachings") {
  dv::Term t;
  t.id = id;
  t.term = name;
  t.group = group;
  t.match = std::move(match);
  return t;
}

inline dv::Person person(const std::string& id, const std::string& name, std::vector<std::string> aka,
                         const std::string& group = "Senior monks") {
  dv::Person p;
  p.id = id;
  p.name = name;
  p.aka = std::move(aka);
  p.group = group;
  return p;
}

// A library with the discourses the reference rules need.
inline dv::Corpus referenceLibrary() {
  dv::Corpus c;
  c.suttas = {sutta("dn1", "dn", "dn-1"),         sutta("dn14", "dn", "dn-2"),
              sutta("mn10", "mn", "mn-1"),        sutta("mn11", "mn", "mn-1"),
              sutta("sn12.72-81", "sn", "sn-12"), sutta("sn22.59", "sn", "sn-22"),
              sutta("sn56.11", "sn", "sn-56"),    sutta("an1.1-10", "an", "an-1"),
              sutta("an1.11-20", "an", "an-1"),   sutta("an4.10", "an", "an-4"),
              sutta("dhp1-20", "dhp", "dhp"),     sutta("dhp179-196", "dhp", "dhp"),
              sutta("snp4.2", "snp", "snp-4"),    sutta("thig5.4", "thig", "thig-5")};
  indexFixture(c);
  return c;
}

}  // namespace dvtest
