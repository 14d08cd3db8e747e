#include "camera_database/make_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "camera_database/camera_records.h"
#include "camera_database/camera_text.h"
#include "vesk/assert.h"
#include "vesk/file_streams.h"
#include "vesk/number_text.h"

namespace {

const char* const kLineEnds = " \t\r\n";

// Words of a model that never tell bodies apart.
const char* const kDroppedWords = "digital zoom camera company";

// Words that stand in the names of several makers the table covers
// ("OLYMPUS IMAGING CORP.", "RICOH IMAGING COMPANY, LTD." and "JK Imaging,
// Ltd.", whose rows begin "jk imaging"; "Leica Camera AG" and "Konica
// Minolta Camera, Inc."; "NIKON CORPORATION" and "OLYMPUS CORPORATION"):
// such a word says which company made a camera no more than "ltd." does.
const char* const kSharedMakerWords = "imaging camera company corporation optical";

// get_diff_words with the removed words split already.
std::string without_words(const std::vector<std::string>& removed, const std::string& b) {
  std::vector<std::string> words;
  tokenize_line(b, words, " _");
  std::string result;
  for (const std::string& word : words) {
    if (std::find(removed.begin(), removed.end(), word) == removed.end()) result += word;
    result += ' ';
  }
  return result;
}

std::vector<std::string> split_at_blanks(const char* text) {
  std::vector<std::string> words;
  tokenize_line(text, words, " ");
  return words;
}

// The two word lists above, split once (the initialisation of a local
// static is safe across threads, and the scan keeps no other state).
const std::vector<std::string>& dropped_words() {
  static const std::vector<std::string> words = split_at_blanks(kDroppedWords);
  return words;
}
const std::vector<std::string>& shared_maker_words() {
  static const std::vector<std::string> words = split_at_blanks(kSharedMakerWords);
  return words;
}

// The source path that the row parser's assertion lines have always named.
const char* const kSourcePath = "mesh/MakeModel";

// atoi without its undefined behaviour on out-of-range text: the value is
// clamped to the range of int.
int parse_int(const std::string& text) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(value);
}

double parse_double(const std::string& text) { return vesk::text_to_double(text.c_str()); }

std::string to_upper_case(const std::string& text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return result;
}

std::string last_word(const std::string& text) {
  std::vector<std::string> words;
  tokenize_line(text, words, " ");
  return words.empty() ? std::string() : words.back();
}

std::string first_field(const std::string& row) {
  std::vector<std::string> fields;
  tokenize_line(row, fields, ";");
  return fields.empty() ? std::string() : fields.front();
}

// Reads "w x h" into a size; false when the text does not split into two.
bool parse_size(const std::string& text, PropertyValue<PropertySize<uint16_t>>& size) {
  std::vector<std::string> pieces;
  tokenize_line(text, pieces, "x");
  if (pieces.size() < 2) return false;
  size.set({uint16_t(parse_int(pieces[0])), uint16_t(parse_int(pieces[1]))});
  return true;
}

void parse_focal_length(const std::string& field, PropertyValue<float>& focal_length) {
  if (field.size() <= 1) return;
  std::vector<std::string> pieces;
  tokenize_line(field, pieces, "cm");
  if (!pieces.empty()) focal_length.set(narrow_to_float(parse_double(pieces[0])));
}

// The sensor column: an optical format with the inch sign and the size in
// millimetres in brackets, or the size in millimetres alone.
void parse_sensor(const std::string& field, CameraProperties& properties) {
  if (field.size() <= 2) return;
  std::vector<std::string> items;
  tokenize_line(field, items, "()m,cx");
  const bool has_inch_sign = find_in_line("\"", field, false);
  const bool has_millimetres = find_in_line("mm x", field, false);
  bool fraction_read = false;
  size_t k = 0;
  while (k < items.size()) {
    if (!fraction_read && has_inch_sign) {
      std::vector<std::string> parts;
      tokenize_line(items[k], parts, "/");
      // A format without a fraction ("1.1 \"") is the number it gives.
      if (parts.size() >= 2) {
        properties.sensor_inches.set(parse_double(parts[0]) / parse_double(parts[1]));
      } else if (parts.size() == 1) {
        properties.sensor_inches.set(parse_double(parts[0]));
      }
      fraction_read = true;
      k = 1;
      continue;
    }
    // A size whose height is missing stays unset.
    if (has_millimetres && k + 1 < items.size())
      properties.sensor_size.set({parse_double(items[k]), parse_double(items[k + 1])});
    break;
  }
}

}  // namespace

void tokenize_line(const std::string& line, std::vector<std::string>& tokens,
                   const std::string& separators) {
  std::string::size_type start = line.find_first_not_of(separators);
  while (start != std::string::npos) {
    const std::string::size_type end = line.find_first_of(separators, start);
    tokens.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = line.find_first_not_of(separators, end);
  }
}

bool find_exact(const std::string& line, const std::string& word) {
  std::vector<std::string> tokens;
  tokenize_line(line, tokens, " ;");
  for (const std::string& token : tokens)
    if (token == word) return true;
  return false;
}

std::vector<std::string> line_words(const std::string& line) {
  const std::string scope = line.find(';') == std::string::npos ? line : first_field(line);
  std::vector<std::string> tokens;
  tokenize_line(scope, tokens, " ;");
  return tokens;
}

std::string get_diff_words(const std::string& a, const std::string& b) {
  std::vector<std::string> removed;
  tokenize_line(a, removed, " _");
  return without_words(removed, b);
}

bool has_number(const std::string& text) {
  for (char c : text)
    if (c >= '0' && c <= '9') return true;
  return false;
}

bool is_model_code(const std::string& word) {
  bool letter = false;
  for (char c : word) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && has_number(word);
}

bool names_model_at_once(const std::string& word, bool last, bool version_suffix) {
  // A bare number ("100", "4") is a word of many series: it names a body
  // only together with the other words of the model.
  return version_suffix ? has_number(word) : last && is_model_code(word);
}

bool find_in_line(const std::string& words, const std::string& line, bool strict) {
  std::vector<std::string> list;
  tokenize_line(words, list, " _");
  const bool version_suffix = words.find("(v") != std::string::npos;
  const std::vector<std::string> tokens = line_words(line);
  size_t count = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    bool found = false;
    for (const std::string& token : tokens) found = found || token == list[i];
    if (!found) continue;
    if (names_model_at_once(list[i], i + 1 == list.size(), version_suffix)) return true;
    if (!strict) return true;
    ++count;
  }
  return strict && count != 0 && count == list.size();
}

std::string to_lower_case(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = char(do_tolower(static_cast<unsigned char>(c)));
  return result;
}

CameraProperties fill_properties(const std::string& row, CameraProperties& properties) {
  std::vector<std::string> fields;
  tokenize_line(row, fields, ";");
  properties.make.set(std::string());
  properties.model.set(fields.empty() ? std::string()
                                      : to_upper_case(vesk::trim(fields[0], kLineEnds)));
  ASSERT_AT(fields.size() > 6, kSourcePath, 102, "tokens.size()>6");
  if (fields.size() <= 6) return properties;

  properties.lens.set(fields[1]);
  const bool resolution_read = parse_size(fields[2], properties.max_resolution);
  ASSERT_AT(resolution_read, kSourcePath, 114, "tokens2.size()>1");
  if (find_in_line("interpolated:", fields[3], false)) {
    // The width follows the word, so the size is read after it.
    const std::string& field = fields[3];
    const std::string size = field.substr(field.find("interpolated:") + 13);
    const bool interpolated_read = parse_size(size, properties.interpolated_resolution);
    ASSERT_AT(interpolated_read, kSourcePath, 126, "tokens2.size()>1");
  }
  parse_sensor(fields[4], properties);
  parse_focal_length(fields[5], properties.focal_length_w);
  parse_focal_length(fields[6], properties.focal_length_t);
  return properties;
}

namespace {

// Whether the make-model column of `row` holds every one of `words`.
bool holds_every_word(const std::string& row, const std::vector<std::string>& words) {
  const std::vector<std::string> tokens = line_words(to_lower_case(row));
  for (const std::string& word : words)
    if (std::find(tokens.begin(), tokens.end(), word) == tokens.end()) return false;
  return true;
}

// Whether the make-model column of `row`, without the words of `make`
// (and, with `skip_dropped`, the words the matcher drops from a model),
// holds no word but `words`.
bool holds_only(const std::string& row, const std::string& make, const std::vector<std::string>& words,
                bool skip_dropped) {
  std::vector<std::string> skipped;
  tokenize_line(skip_dropped ? make + " " + kDroppedWords : make, skipped, " _");
  for (const std::string& token : line_words(to_lower_case(row)))
    if (std::find(skipped.begin(), skipped.end(), token) == skipped.end() &&
        std::find(words.begin(), words.end(), token) == words.end())
      return false;
  return true;
}

// A model without a number ("gr ii", "eos kiss", "galaxy") is a series or a
// body's plain name: a row answers it only when it holds no word besides
// the make's and the model's. A dropped word counts here: "digital" is all
// that tells "ricoh gr digital ii" from a "gr ii" the table lacks, and the
// first Kiss Digital from the Kiss series.
bool is_plain_name(const std::string& model) { return !has_number(model); }

bool names_plainly(const std::string& row, const std::string& make, const std::string& model) {
  std::vector<std::string> words;
  tokenize_line(to_lower_case(model), words, " _");
  return holds_only(row, make, words, false);
}

// The largest image and sensor sizes of a row, read without reporting a
// malformed row (the chosen row is parsed, and reported, after); false
// when the row gives either not.
bool row_sizes(const std::string& row, PropertySize<uint16_t>& image, PropertySize<double>& sensor) {
  std::vector<std::string> fields;
  tokenize_line(row, fields, ";");
  if (fields.size() <= 6) return false;
  CameraProperties parsed;
  if (!parse_size(fields[2], parsed.max_resolution)) return false;
  parse_sensor(fields[4], parsed);
  if (!parsed.sensor_size.is_set) return false;
  image = parsed.max_resolution.value;
  sensor = parsed.sensor_size.value;
  return true;
}

// Whether two rows are one body as far as an answer goes: the same row, or
// rows that give the same largest image and sensor sizes.
bool same_body(const std::string& a, const std::string& b) {
  if (a == b) return true;
  PropertySize<uint16_t> image_a, image_b;
  PropertySize<double> sensor_a, sensor_b;
  return row_sizes(a, image_a, sensor_a) && row_sizes(b, image_b, sensor_b) &&
         image_a.width == image_b.width && image_a.height == image_b.height &&
         sensor_a.width == sensor_b.width && sensor_a.height == sensor_b.height;
}

// The words of a lower-cased make that can name its maker.
std::string maker_words(const std::string& make) { return without_words(shared_maker_words(), make); }

// A body is sold under a few names ("FE270,X815,C570"); a longer list is
// no camera's, and asking each of its parts would only cost time.
const size_t kMostJoinedNames = 8;

// The names of a model joined by ',' or '/', brackets taken off, at most
// kMostJoinedNames of them; empty when the model is one name.
std::vector<std::string> joined_parts(const std::string& model) {
  std::string inner = vesk::trim(model, kLineEnds);
  // "<Digimax V3 / Kenox V3>": one body's names in several markets.
  if (inner.size() >= 2 && inner.front() == '<' && inner.back() == '>')
    inner = inner.substr(1, inner.size() - 2);
  std::vector<std::string> parts;
  tokenize_line(inner, parts, ",/");
  std::vector<std::string> trimmed;
  for (const std::string& part : parts) {
    const std::string text = vesk::trim(part, kLineEnds);
    if (!text.empty() && trimmed.size() < kMostJoinedNames) trimmed.push_back(text);
  }
  if (trimmed.size() == 1 && trimmed.front() == vesk::trim(model, kLineEnds)) trimmed.clear();
  return trimmed;
}

}  // namespace

const std::string* choose_candidate(const std::vector<std::string>& rows, const std::string& make,
                                    const std::string& model) {
  std::string name = vesk::trim(model, kLineEnds);
  if (name.empty()) name = vesk::trim(make, kLineEnds);
  if (name.empty()) return &rows.front();
  // A row that a numeric word alone let in ("leica d-lux 3" for "digilux 3")
  // gives way to one that names the model in full.
  std::vector<std::string> model_words;
  tokenize_line(to_lower_case(model), model_words, " _");
  std::vector<const std::string*> full;
  if (!model_words.empty())
    for (const std::string& row : rows)
      if (holds_every_word(row, model_words)) full.push_back(&row);
  std::vector<const std::string*> choice = full;
  if (choice.empty())
    for (const std::string& row : rows) choice.push_back(&row);
  const bool plain = is_plain_name(model);
  const std::string wanted = last_word(name);
  for (const std::string* row : choice)
    if (last_word(first_field(*row)) == wanted && (!plain || names_plainly(*row, make, model))) return row;
  // No row ends as the model does: only a row without words of its own
  // beyond the model's is its body. A series name ("cybershot") that many
  // rows hold names none of them.
  for (const std::string* row : choice)
    if (holds_only(*row, make, model_words, !plain)) return row;
  // Rows that differ only in words that change no size ("dimage ex" for
  // the EX 1500 Wide and the EX 1500 Zoom) leave nothing to choose.
  if (choice.size() < 2) return nullptr;
  for (const std::string* row : choice)
    if (!same_body(*row, *choice.front())) return nullptr;
  return choice.front();
}

std::string find_real_one(const std::vector<std::string>& rows, const std::string& make,
                          const std::string& model) {
  const std::string* chosen = choose_candidate(rows, make, model);
  return chosen ? *chosen : rows.front();
}

namespace {

// The one of `candidates` that answers `model`, or null.
const std::string* candidate_answer(const std::vector<std::string>& candidates, const std::string& make,
                                    const std::string& model) {
  if (candidates.empty()) return nullptr;
  if (candidates.size() > 1) return choose_candidate(candidates, make, model);
  const std::string& only = candidates.front();
  return !is_plain_name(model) || names_plainly(only, make, model) ? &only : nullptr;
}

// The row that answers one model (the whole name or one of its parts), or
// false. The model is first asked without the words that never tell bodies
// apart ("gr digital" as "gr"); that answer stands only where the name as
// written finds no row, or finds one of the same sizes: "ricoh gr" is
// another body than the "ricoh gr digital" the name as written finds, while
// "canon powershot a5" and "canon powershot a5 zoom" give the same sizes.
// A make and a model both of 3 characters or fewer (the blanks of the
// removed words counted) are not told apart from any row: `too_short`.
bool answer_model(const std::string& make, const std::string& lowered_model, const CandidateRows& rows,
                  std::string& answer, bool& too_short) {
  const std::string whole = get_diff_words(make, lowered_model);
  const std::string shortened = without_words(dropped_words(), whole);
  too_short = make.size() <= 3 && shortened.size() <= 3;
  if (too_short) return false;
  const std::string maker = maker_words(make);
  const std::vector<std::string> short_rows = rows(maker, shortened);
  const std::string* short_answer = candidate_answer(short_rows, make, shortened);
  std::vector<std::string> whole_words;
  tokenize_line(whole, whole_words, " _");
  const std::vector<std::string>& dropped = dropped_words();
  bool dropped_any = false;
  for (const std::string& word : whole_words)
    dropped_any = dropped_any || std::find(dropped.begin(), dropped.end(), word) != dropped.end();
  if (dropped_any) {
    const std::vector<std::string> whole_rows = rows(maker, whole);
    const std::string* whole_answer = candidate_answer(whole_rows, make, whole);
    if (whole_answer && !(short_answer && same_body(*short_answer, *whole_answer))) {
      answer = *whole_answer;
      return true;
    }
  }
  if (!short_answer) return false;
  answer = *short_answer;
  return true;
}

}  // namespace

bool match_properties(CameraProperties& properties, const CandidateRows& rows) {
  const std::string make = to_lower_case(properties.make.value);
  const std::string lowered_model = to_lower_case(properties.model.value);
  std::string answer;
  bool too_short = false;
  bool found = answer_model(make, lowered_model, rows, answer, too_short);
  // Names joined by ',' or '/' name one body sold under several names
  // ("FE190/X750"); the first part that names a body answers.
  if (!found && !too_short)
    for (const std::string& part : joined_parts(lowered_model))
      if ((found = answer_model(make, part, rows, answer, too_short))) break;
  if (!found) return false;
  fill_properties(answer, properties);
  return true;
}

namespace {

// The match shared by both overloads of get_properties over rows held in
// memory. Every row is split into words again for each question;
// CameraTableIndex answers the same from words split once.
template <typename Rows>
bool match_rows(CameraProperties& properties, const Rows& table) {
  return match_properties(properties, [&](const std::string& maker, const std::string& model) {
    std::vector<std::string> candidates;
    for (const auto& row : table) {
      const std::string lowered = to_lower_case(row);
      if (find_in_line(maker, lowered, false) && find_in_line(model, lowered, true))
        candidates.push_back(row);
    }
    return candidates;
  });
}

}  // namespace

bool MakeModel::get_properties(CameraProperties& properties, const char* const* rows,
                               uint32_t count) {
  if (!rows) return false;
  std::vector<const char*> table;
  for (uint32_t i = 0; i < count; ++i)
    if (rows[i]) table.push_back(rows[i]);
  return match_rows(properties, table);
}

bool MakeModel::get_properties(CameraProperties& properties, const std::string& path) {
  vesk::FileInputStream file(path.c_str());
  if (file.fail()) return false;
  std::vector<std::string> table;
  std::string row;
  while (std::getline(file, row)) table.push_back(to_lower_case(row));
  return match_rows(properties, table);
}

bool MakeModel::are_same_make_model(const std::string& make1, const std::string& model1,
                                    const std::string& make2, const std::string& model2) {
  CameraProperties properties;
  properties.make.set(make1);
  properties.model.set(model1);
  const std::string row =
      make2 + " " + model2 + ";SLR;2640 x 1760 ; ;20.7 x 13.8 mm  (2.85 cm); ; ;1079";
  const char* rows[] = {row.c_str()};
  return get_properties(properties, rows, 1);
}

bool MakeModel::is_valid_make_model(const std::string& make, const std::string& model) {
  return are_same_make_model(make, model, make, model);
}
