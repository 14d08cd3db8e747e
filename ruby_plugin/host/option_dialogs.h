// The three option dialogs: mesh reduction ("downsample"), the create-mesh
// surface type and the plug-in's general options. Each edits a record of
// another part of the plug-in through the modal run of modal_runner.h and
// answers -1 (nothing shown, record unchanged) when no window can be found,
// 1 after OK or Save, 0 after Cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/modal_runner.h"
#include "host/option_records.h"

// The mesh-reduction record as the downsample dialog edits it: pointers to the
// fields it shows, the record's limits and its own save. The mirror makes one
// from its reduction parameters (vkw_show_downsample_options).
struct DownsampleRecord {
  uint32_t* type = nullptr;                      // 0: quality level, 1: explicit values
  double* face_rotation_angle = nullptr;         // always angle_ratio x normal_difference
  double* normal_difference = nullptr;           // degrees
  uint32_t* position_difference_unit = nullptr;  // index into downsample_unit_names()
  double* position_difference_measure = nullptr;
  double min_angle = 0.1;
  double max_angle = 15.0;
  double angle_ratio = 2.0;
  std::function<void()> save;
};

// "mm.", "cm.", "m.", "km.", "in.", "ft.", in unit index order.
const std::vector<std::string>& downsample_unit_names();

// The quality level (0 to 100 for angles from max_angle down to min_angle;
// above 100 below min_angle) of a normal difference angle, and back.
long quality_from_angle(double angle, double min_angle, double max_angle);
double angle_from_quality(uint32_t quality, double min_angle, double max_angle);

// The window's controls: tab view option_type, slider quality_level with its
// buddy field, the fields angle and displacement and the combo box
// displacement_unit.
class DownsampleOptionsDialog {
 public:
  explicit DownsampleOptionsDialog(platform::DialogModel& window) : window_(window) {}
  void set_option_type(int index);
  int get_option_type() const;
  void set_quality_level(long level);  // the slider and its buddy
  int get_quality_level() const;
  void set_angle(double angle);
  double get_angle() const;
  void set_displacement(double displacement);
  double get_displacement() const;
  void set_displacement_units(const std::vector<std::string>& units);
  void set_displacement_unit_index(int index);
  int get_displacement_unit_index() const;

 private:
  platform::DialogModel& window_;
};

class DownsampleOptionsController : public DialogWindowController {
 public:
  DownsampleOptionsController() : DialogWindowController("DownsampleOptions") {}
  int show(DownsampleRecord& record);

 protected:
  void build(platform::DialogModel& window) override;
  void fill(platform::DialogModel& window) override;
  void read_back(platform::DialogModel& window) override;

 private:
  // The live actions: they write the angle into the record at once.
  void quality_level_changed(platform::DialogModel& window);
  void angle_changed(platform::DialogModel& window);
  void set_record_angle(double angle);

  DownsampleRecord* record_ = nullptr;
};

// Shows the downsample dialog on a record; -1 when a field pointer is null.
int show_downsample_record(DownsampleRecord& record);

// The create-mesh dialog: a matrix surface_type of two rows.
class CreateMeshOptionsDialog {
 public:
  explicit CreateMeshOptionsDialog(platform::DialogModel& window) : window_(window) {}
  void set_surface_type(int row);
  int get_surface_type() const;

 private:
  platform::DialogModel& window_;
};

class CreateMeshOptionsController : public DialogWindowController {
 public:
  CreateMeshOptionsController() : DialogWindowController("CreateMeshOptions") {}
  int show(CreateMeshOptions& options);

 protected:
  void build(platform::DialogModel& window) override;
  void fill(platform::DialogModel& window) override;
  void read_back(platform::DialogModel& window) override;

 private:
  CreateMeshOptions* options_ = nullptr;
};

// Row 0 stands for surface type 1, row 1 for every other type; OK stores 1 or 2.
int vkw_show_create_mesh_options(CreateMeshOptions& options);

// The options dialog: combo boxes language (shown, never changeable) and
// cross_section_edit, five check boxes, the field curve_smoothness_threshold
// and a matrix ultra_smoothing_state of two columns.
class KorvuOptionsDialog {
 public:
  explicit KorvuOptionsDialog(platform::DialogModel& window) : window_(window) {}
  void set_languages(const std::vector<std::string>& labels);
  void set_cross_section_edits(const std::vector<std::string>& labels);
  void set_language_index(int index);
  void set_cross_section_edit_index(int index);
  int get_language_index() const;
  int get_cross_section_edit_index() const;
  void disable_language();
  void set_use_groups(bool on);
  bool get_use_groups() const;
  void set_split_upsample_boundary(bool on);
  bool get_split_upsample_boundary() const;
  void set_direct_access_to_korvu_commands(bool on);
  bool get_direct_access_to_korvu_commands() const;
  void set_fix_curve_vertices(bool on);
  bool get_fix_curve_vertices() const;
  void set_split_create_mesh_boundary(bool on);
  bool get_split_create_mesh_boundary() const;
  void set_stiffness(double) {}  // the dialog has no stiffness control
  double get_stiffness() const { return 1.0; }
  void set_curve_smoothness_threshold(double degrees);
  double get_curve_smoothness_threshold() const;
  void set_ultra_smoothing_state(int column);
  int get_ultra_smoothing_state() const;

 private:
  platform::DialogModel& window_;
};

class KorvuOptionsController : public DialogWindowController {
 public:
  KorvuOptionsController() : DialogWindowController("KorvuOptions") {}
  int show(KorvuOptionRecord& options);

 protected:
  void build(platform::DialogModel& window) override;
  void fill(platform::DialogModel& window) override;
  void read_back(platform::DialogModel& window) override;

 private:
  KorvuOptionRecord* options_ = nullptr;
};

// Save writes back everything shown except the language, sets the stiffness
// to 1.0 and leaves fix_boundary_vertices alone; Cancel changes nothing.
int vkw_show_korvu_options(KorvuOptionRecord& options);
