#include "camera_database/camera_table_index.h"

#include <algorithm>

namespace {

// What the word tests found of a row, one bit each.
const unsigned char kMakeMatches = 1;
const unsigned char kModelMatches = 2;

void mark(const std::vector<uint32_t>* rows, unsigned char bit, std::vector<unsigned char>& marks) {
  if (rows)
    for (uint32_t r : *rows) marks[r] |= bit;
}

}  // namespace

CameraTableIndex::CameraTableIndex(const char* const* rows, uint32_t count) {
  for (uint32_t i = 0; rows && i < count; ++i) {
    if (!rows[i]) continue;
    const uint32_t position = uint32_t(rows_.size());
    rows_.push_back(rows[i]);
    for (const std::string& word : line_words(to_lower_case(rows[i]))) {
      std::vector<uint32_t>& list = rows_with_word_[word];
      // A word twice in one name lists the row once.
      if (list.empty() || list.back() != position) list.push_back(position);
    }
  }
}

const std::vector<uint32_t>* CameraTableIndex::rows_with(const std::string& word) const {
  const auto found = rows_with_word_.find(word);
  return found == rows_with_word_.end() ? nullptr : &found->second;
}

bool CameraTableIndex::get_properties(CameraProperties& properties) const {
  std::string make, model;
  if (!match_names(properties, make, model)) return false;

  // The word tests of find_in_line, turned round: the make test holds for a
  // row holding any word of the make; the strict model test for a row
  // holding every word of the model, or holding a word that names the
  // model at once (names_model_at_once).
  std::vector<unsigned char> marks(rows_.size(), 0);
  std::vector<std::string> make_words, model_words;
  tokenize_line(make, make_words, " _");
  tokenize_line(model, model_words, " _");
  for (const std::string& word : make_words) mark(rows_with(word), kMakeMatches, marks);

  const bool version_suffix = model.find("(v") != std::string::npos;
  std::vector<const std::vector<uint32_t>*> lists;
  for (size_t i = 0; i < model_words.size(); ++i) {
    const std::vector<uint32_t>* list = rows_with(model_words[i]);
    lists.push_back(list);
    if (names_model_at_once(model_words[i], i + 1 == model_words.size(), version_suffix))
      mark(list, kModelMatches, marks);
  }
  const bool every_word_listed =
      !lists.empty() && std::find(lists.begin(), lists.end(), nullptr) == lists.end();
  if (every_word_listed) {
    for (uint32_t r : *lists.front()) {
      bool in_all = true;
      for (const std::vector<uint32_t>* list : lists)
        in_all = in_all && std::binary_search(list->begin(), list->end(), r);
      if (in_all) marks[r] |= kModelMatches;
    }
  }

  std::vector<std::string> candidates;
  for (size_t r = 0; r < rows_.size(); ++r)
    if (marks[r] == (kMakeMatches | kModelMatches)) candidates.push_back(rows_[r]);
  return !candidates.empty() && fill_from_candidates(candidates, make, model, properties);
}
