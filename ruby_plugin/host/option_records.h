// The records the option dialogs edit: the plug-in's general settings and
// the create-mesh surface type. Plain values that touch neither windows nor
// the stored preferences; the values area builds the calls that show and
// keep them on top of these.
#pragma once

#include <cstdint>
#include <string>

// A choice of two entries as a dialog's list shows it: the labels the user
// sees, the codes that are stored, and the chosen entry.
template <int N>
class ListBoxOptions {
 public:
  std::string labels[N];
  std::string codes[N];
  int32_t selected_index = 0;

  // Fills the lists for the interface language given by its text.
  virtual void initialize(const std::string& language) = 0;

  // Selects the entry whose code, else whose label, equals text (first match
  // wins); no match leaves the selection as it is.
  void select(const std::string& text) {
    for (int i = 0; i < N; ++i)
      if (codes[i] == text) {
        selected_index = i;
        return;
      }
    for (int i = 0; i < N; ++i)
      if (labels[i] == text) {
        selected_index = i;
        return;
      }
  }

  // The selected code (empty before initialize).
  const std::string& selected_code() const {
    return codes[selected_index >= 0 && selected_index < N ? selected_index : 0];
  }

 protected:
  // Never deleted through the base: no virtual destructor needed.
  ~ListBoxOptions() = default;
};

// Codes "en" and "tr"; selects by the language text.
class LanguageOptions : public ListBoxOptions<2> {
 public:
  void initialize(const std::string& language) override;
};

// Codes "sc" (scale) and "of" (offset), labelled in Turkish for "tr" and in
// English otherwise; the selection is left as it is.
class CrossSectionEditOptions : public ListBoxOptions<2> {
 public:
  void initialize(const std::string& language) override;
};

class KorvuOptionRecord {
 public:
  LanguageOptions language;
  CrossSectionEditOptions cross_section_edit;
  bool split_upsample_boundary = true;
  bool use_groups = true;
  bool direct_access_to_korvu_commands = false;
  double stiffness = 1.0;
  bool fix_boundary_vertices = true;
  bool fix_curve_vertices = true;
  bool split_create_mesh_boundary = true;
  // Degrees; the surface builder's own starting value.
  double curve_smoothness_threshold = 30.0;
  uint32_t ultra_smoothing_state = 0;

  // Initialises language, then cross_section_edit, with the language text.
  void initialize(const std::string& language_text);
};

struct CreateMeshOptions {
  // 1: the first kind of surface the create-mesh dialog offers, 2: the second.
  uint32_t surface_type = 1;
};
