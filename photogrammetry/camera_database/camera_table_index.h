// A camera table with the words of its rows' make-model columns split once,
// so that a match looks up the asked words instead of splitting every row
// again. Its answers are MakeModel::get_properties's over the same rows:
// the same candidates in table order, the same tie-break, the same parse.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "camera_database/make_model.h"

class CameraTableIndex {
 public:
  // Splits `count` rows (null entries are skipped, as the scan skips them).
  // The rows must outlive the index; they are not copied.
  CameraTableIndex(const char* const* rows, uint32_t count);

  // MakeModel::get_properties(properties, rows, count) for the rows given
  // at construction.
  bool get_properties(CameraProperties& properties) const;

  size_t row_count() const { return rows_.size(); }

 private:
  // The positions, ascending, of the rows whose make-model column (lower-
  // cased) holds `word`; null when none does.
  const std::vector<uint32_t>* rows_with(const std::string& word) const;
  // The candidate rows of match_properties for a make and a model.
  std::vector<std::string> candidate_rows(const std::string& make, const std::string& model) const;

  std::vector<const char*> rows_;  // the non-null rows in table order
  std::unordered_map<std::string, std::vector<uint32_t>> rows_with_word_;
};
