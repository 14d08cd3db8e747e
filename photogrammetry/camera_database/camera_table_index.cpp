#include "camera_database/camera_table_index.h"

#include <algorithm>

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
  return match_properties(properties, [this](const std::string& make, const std::string& model) {
    return candidate_rows(make, model);
  });
}

std::vector<std::string> CameraTableIndex::candidate_rows(const std::string& make,
                                                          const std::string& model) const {
  // The word tests of find_in_line, turned round: the strict model test
  // holds for a row holding every word of the model, or holding a word that
  // names the model at once (names_model_at_once); the make test for a row
  // holding any word of the make. Only the few rows the model's words list
  // are looked at, in table order.
  std::vector<std::string> make_words, model_words;
  tokenize_line(make, make_words, " _");
  tokenize_line(model, model_words, " _");

  const bool version_suffix = model.find("(v") != std::string::npos;
  std::vector<uint32_t> model_rows;
  std::vector<const std::vector<uint32_t>*> lists;
  for (size_t i = 0; i < model_words.size(); ++i) {
    const std::vector<uint32_t>* list = rows_with(model_words[i]);
    lists.push_back(list);
    if (list && names_model_at_once(model_words[i], i + 1 == model_words.size(), version_suffix))
      model_rows.insert(model_rows.end(), list->begin(), list->end());
  }
  const bool every_word_listed =
      !lists.empty() && std::find(lists.begin(), lists.end(), nullptr) == lists.end();
  if (every_word_listed) {
    for (uint32_t r : *lists.front()) {
      bool in_all = true;
      for (const std::vector<uint32_t>* list : lists)
        in_all = in_all && std::binary_search(list->begin(), list->end(), r);
      if (in_all) model_rows.push_back(r);
    }
  }
  std::sort(model_rows.begin(), model_rows.end());
  model_rows.erase(std::unique(model_rows.begin(), model_rows.end()), model_rows.end());

  std::vector<const std::vector<uint32_t>*> make_lists;
  for (const std::string& word : make_words)
    if (const std::vector<uint32_t>* list = rows_with(word)) make_lists.push_back(list);
  std::vector<std::string> candidates;
  for (uint32_t r : model_rows) {
    bool make_matches = false;
    for (const std::vector<uint32_t>* list : make_lists)
      make_matches = make_matches || std::binary_search(list->begin(), list->end(), r);
    if (make_matches) candidates.push_back(rows_[r]);
  }
  return candidates;
}
