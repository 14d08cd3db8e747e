// Matching a camera make and model, as an image's EXIF data names them,
// against rows of a camera table by whole words, and parsing the chosen row
// into a CameraProperties record. Rows are ';'-separated text: make and
// model, body type, largest image size, interpolated size, sensor size and
// the focal lengths at the wide and tele end. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A value with a flag telling whether a row gave it.
template <typename T>
struct PropertyValue {
  T value{};
  unsigned char is_set = 0;

  void set(const T& v) {
    value = v;
    is_set = 1;
  }
  void clear() {
    value = T{};
    is_set = 0;
  }
};

template <typename T>
struct PropertySize {
  T width{};
  T height{};
};

// One camera as parsed from a table row; every field starts unset.
struct CameraProperties {
  PropertyValue<std::string> make;   // set by the caller; the parser writes ""
  PropertyValue<std::string> model;  // the caller's; the parser writes the row name upper-cased
  PropertyValue<std::string> lens;   // body type as written ("compact", "slr")
  PropertyValue<PropertySize<uint16_t>> max_resolution;           // pixels
  PropertyValue<PropertySize<uint16_t>> interpolated_resolution;  // pixels
  PropertyValue<double> sensor_inches;                            // optical format, 1/2.5 gives 0.4
  PropertyValue<PropertySize<double>> sensor_size;                // millimetres
  PropertyValue<float> focal_length_w;                            // millimetres, wide end
  PropertyValue<float> focal_length_t;                            // millimetres, tele end

  // Both the largest image size and the sensor size are known.
  bool is_usable() const { return max_resolution.is_set && sensor_size.is_set; }
};

// Appends to `tokens` the maximal runs of `line` that hold none of the
// `separators`; runs of separators count as one, so no token is empty.
void tokenize_line(const std::string& line, std::vector<std::string>& tokens,
                   const std::string& separators);

// Whether `word` is one of the tokens of `line` split at blanks and ';'.
bool find_exact(const std::string& line, const std::string& word);

// The words the word test compares against: the tokens of the first
// ';'-field of `line` (of the whole line when it holds no ';'), split at
// blanks.
std::vector<std::string> line_words(const std::string& line);

// The words of `b` (split at blanks and '_') without those that occur in `a`;
// every word of `b` is written followed by one blank and a removed word
// leaves its blank ("canon", "canon powershot a70" give " powershot a70 ").
std::string get_diff_words(const std::string& a, const std::string& b);

// Whether `text` holds a decimal digit.
bool has_number(const std::string& text);

// Whether `word` holds both a letter and a digit, as a body's code does
// ("d70", "x100", "r707"); a bare number ("100") does not.
bool is_model_code(const std::string& word);

// Whether a word of a model that is a whole token of a row names that row
// whatever the model's other words: a code that is the model's `last` word,
// or any word with a digit in a model with a version suffix "(v".
bool names_model_at_once(const std::string& word, bool last, bool version_suffix);

// Word test of `words` (split at blanks and '_') against the first
// ';'-field of `line`. Not strict: any word that is a whole token matches.
// Strict: every word must be a token, or one token word must name the model
// at once (names_model_at_once). No words never match.
bool find_in_line(const std::string& words, const std::string& line, bool strict);

// Every byte through the C library's tolower.
std::string to_lower_case(const std::string& text);

// Parses a table row into `properties` and returns a copy of it. A malformed
// part (fewer than 7 fields, a size without two numbers, a sensor column
// without a height) is reported as a failed assertion and leaves its field
// unset; a row with fewer than 7 fields sets nothing but the names.
CameraProperties fill_properties(const std::string& row, CameraProperties& properties);

// Of several candidate rows, the first whose make-model column ends in the
// same word as `model` (or `make` when the model is empty). When some rows
// hold every word of `model` (lower-cased, split at blanks and '_') and
// others were found by a numeric word alone, only the former take part:
// "digilux 3" picks "leica digilux 3" over an earlier "leica d-lux 3". When
// no row ends so, the first row with no words beyond those of `make`,
// `model` and the dropped words ("digital" ...). A model without a number
// ("gr ii", "eos kiss") is a series or a plain name: a row answers it only
// with no words beyond the make's and the model's, dropped words counted.
// When still none is chosen and the rows all give the same largest image
// and sensor sizes, the first of them; null otherwise, as for a series
// name that many rows hold. `rows` must not be empty.
const std::string* choose_candidate(const std::vector<std::string>& rows, const std::string& make,
                                    const std::string& model);

// choose_candidate's row, or the first row when it names none.
std::string find_real_one(const std::vector<std::string>& rows, const std::string& make,
                          const std::string& model);

// The rows, in table order, whose make-model column holds a word of `make`
// (not strict) and passes the strict word test of `model` (find_in_line).
using CandidateRows =
    std::function<std::vector<std::string>(const std::string& make, const std::string& model)>;

// The whole match of the record's make and model over the rows that
// `rows` hands out; on a match the record is filled from the chosen row.
// Make and model are lower-cased and the make's words taken out of the
// model. The model is asked without the words that never tell bodies apart
// ("digital", "zoom", "camera", "company"); that answer stands unless the
// model as written finds a body of other sizes. A model of several names
// joined by ',' or '/' (or "<A / B>") that finds no row is asked name by
// name, at most eight, the first to find a row answering. Words that
// several makers' names share ("imaging") do not name the maker. False,
// without asking, when make and model are both of 3 characters or fewer
// (such names are told apart from no row), and when no row answers.
bool match_properties(CameraProperties& properties, const CandidateRows& rows);

class MakeModel {
 public:
  // Matches the record's make and model against `count` rows (null entries
  // are skipped) and, on a match, fills the record from the chosen row
  // (match_properties). False when both names are too short to be told
  // apart (3 characters or fewer), when no row matches, or when several do
  // and the model names none of them (choose_candidate). Rows are compared
  // lower-cased.
  static bool get_properties(CameraProperties& properties, const char* const* rows, uint32_t count);
  // The same with the rows read from the text file at `path`, one a line;
  // false when the file cannot be read or holds no matching line.
  static bool get_properties(CameraProperties& properties, const std::string& path);

  // Whether make1, model1 names the camera make2, model2, by the same word
  // rules that match a table row (both pairs compared lower-cased).
  static bool are_same_make_model(const std::string& make1, const std::string& model1,
                                  const std::string& make2, const std::string& model2);
  static bool is_valid_make_model(const std::string& make, const std::string& model);
};
