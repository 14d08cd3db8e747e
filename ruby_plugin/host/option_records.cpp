/*
 * Fills the two-entry lists with codes and UTF-8 labels; only the language list also selects an
 * entry from the text.
 */
#include "host/option_records.h"

void LanguageOptions::initialize(const std::string& language) {
  codes[0] = "en";
  codes[1] = "tr";
  labels[0] = "English";
  // The literal is split because a hex escape takes in every hex digit after it, and the final "e"
  // would be read as part of \xa7.
  labels[1] =
      "T\xc3\xbcrk\xc3\xa7"
      "e";
  select(language);
}

void CrossSectionEditOptions::initialize(const std::string& language) {
  codes[0] = "sc";
  codes[1] = "of";
  if (language == "tr") {
    labels[0] =
        "\xc3\x96l\xc3\xa7"
        "ekleme";
    labels[1] = "Kayd\xc4\xb1rma";
  } else {
    labels[0] = "Scale";
    labels[1] = "Offset";
  }
}

void KorvuOptionRecord::initialize(const std::string& language_text) {
  language.initialize(language_text);
  cross_section_edit.initialize(language_text);
}
