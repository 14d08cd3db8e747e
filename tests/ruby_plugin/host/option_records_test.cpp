/*
 * Checks how an option record picks its language and cross-section method, by code or by label,
 * and that text matching neither leaves the selection alone.
 */
#include "host/option_records.h"

#include <gtest/gtest.h>

TEST(KorvuOptions, SelectsByCodeThenLabel) {
  struct Case {
    const char* language;
    const char* code;
    const char* first_method_label;
  };
  // The Turkish label selects tr but leaves the method labels in English; of these inputs only the
  // code tr translates them.
  const Case cases[] = {{"tr", "tr",
                         "\xc3\x96l\xc3\xa7"
                         "ekleme"},
                        {"T\xc3\xbcrk\xc3\xa7"
                         "e",
                         "tr", "Scale"},
                        {"en", "en", "Scale"},
                        {"de", "en", "Scale"}};
  for (const Case& c : cases) {
    KorvuOptionRecord o;
    o.initialize(c.language);
    EXPECT_EQ(o.language.selected_code(), c.code) << c.language;
    EXPECT_EQ(o.cross_section_edit.labels[0], c.first_method_label) << c.language;
    EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  }
  KorvuOptionRecord o;
  o.initialize("en");
  o.language.select("Scale");
  EXPECT_EQ(o.language.selected_code(), "en");
  // This list was built with English labels, so the Turkish word finds no entry and sc stays.
  o.cross_section_edit.select("Kayd\xc4\xb1rma");
  EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  o.cross_section_edit.select("Offset");
  EXPECT_EQ(o.cross_section_edit.selected_code(), "of");
  o.language.select("tr");
  EXPECT_EQ(o.cross_section_edit.labels[1], "Offset");  // not relabelled
}
