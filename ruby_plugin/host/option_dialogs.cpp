/*
 * Moves values between option records and dialog controls, in three groups of the same shape. In
 * each, a wrapper class reaches the controls by name, a controller supplies build, fill and
 * read_back to the inherited modal run, and a free function makes a controller for one call. The
 * controller's show stores the record's address before the run starts, because fill and read_back
 * work through that pointer. Only the downsample dialog has live actions: while it is open, its
 * quality slider and angle field update each other and the record's two angles.
 */
#include "host/option_dialogs.h"

#include <climits>
#include <cmath>


using platform::ControlKind;
using platform::DialogModel;

// ---- Downsample ------------------------------------------------------------

const std::vector<std::string>& downsample_unit_names() {
  static const std::vector<std::string> names = {"mm.", "cm.", "m.", "km.", "in.", "ft."};
  return names;
}

// The scale is linear and runs backwards: min_angle gives 100, max_angle gives 0, and larger
// angles stay at 0. With limits 0.1 and 15.0, an angle of 5.0 gives t = 4.9 / 14.9 = 0.329 and a
// quality of 67.1, which the last cast cuts to 67. Below min_angle t is negative and the level is
// not capped at 100: -14.8 gives 200. A NaN angle fails the t > 1.0 test and stays NaN until the
// finite check turns it into 0.
long quality_from_angle(double angle, double min_angle, double max_angle) {
  const double t = (angle - min_angle) / (max_angle - min_angle);
  const double q = t > 1.0 ? 0.0 : 1.0 - t;
  const double quality = q * 100.0;
  // A stored angle can be anything (NaN included): the level must stay a
  // number a control can show.
  if (!std::isfinite(quality)) return 0;
  // The dialog reads the level back as an int, so it stops at INT_MAX. No lower bound is needed,
  // because q is never negative here.
  if (quality >= double(INT_MAX)) return INT_MAX;
  return long(quality);
}

// With limits 0.1 and 15.0, level 50 gives 14.9 * 0.5 + 0.1 = 7.55 degrees. Levels above 100 all
// give min_angle, and so does a negative int level, which turns into a huge number when cast to
// uint32_t.
double angle_from_quality(uint32_t quality, double min_angle, double max_angle) {
  const double t = quality / 100.0;
  const double s = t > 1.0 ? 0.0 : 1.0 - t;
  return (max_angle - min_angle) * s + min_angle;
}

void DownsampleOptionsDialog::set_option_type(int index) { window_.select("option_type", index); }
int DownsampleOptionsDialog::get_option_type() const { return window_.selected("option_type"); }

// The slider and its number field are separate controls, so both must be set to keep them showing
// the same level.
void DownsampleOptionsDialog::set_quality_level(long level) {
  window_.set_integer("quality_level", level);
  window_.set_integer("quality_level_buddy", level);
}
int DownsampleOptionsDialog::get_quality_level() const { return window_.integer("quality_level"); }

void DownsampleOptionsDialog::set_angle(double angle) { window_.set_number("angle", angle); }
double DownsampleOptionsDialog::get_angle() const { return window_.number("angle"); }

void DownsampleOptionsDialog::set_displacement(double displacement) {
  window_.set_number("displacement", displacement);
}
double DownsampleOptionsDialog::get_displacement() const { return window_.number("displacement"); }

// Appends to the items already in the list instead of replacing them. Unit indices therefore match
// the list only when it starts out empty, and a second call would repeat the units.
void DownsampleOptionsDialog::set_displacement_units(const std::vector<std::string>& units) {
  std::vector<std::string> items = window_.items("displacement_unit");
  items.insert(items.end(), units.begin(), units.end());
  window_.set_items("displacement_unit", items);
}
void DownsampleOptionsDialog::set_displacement_unit_index(int index) {
  window_.select("displacement_unit", index);
}
int DownsampleOptionsDialog::get_displacement_unit_index() const {
  return window_.selected("displacement_unit");
}

// The control names are the link to the dialog class, whose getters and setters use the same
// strings. Both actions capture this controller and the window by reference, so both must stay
// alive while the window can call them. The buddy field gets no action of its own.
void DownsampleOptionsController::build(DialogModel& window) {
  window.add_choice("option_type", ControlKind::tab_view, 2);
  window.add_slider("quality_level", 0.0, 100.0);
  window.add_control("quality_level_buddy", ControlKind::number_field);
  window.add_control("angle", ControlKind::number_field);
  window.add_control("displacement_unit", ControlKind::combo_box);
  window.add_control("displacement", ControlKind::number_field);
  window.set_action("quality_level", [this, &window] { quality_level_changed(window); });
  window.set_action("angle", [this, &window] { angle_changed(window); });
  add_stop_button(window, "ok", 1);
  add_stop_button(window, "cancel", 0);
}

void DownsampleOptionsController::fill(DialogModel& window) {
  const DownsampleRecord& r = *record_;
  DownsampleOptionsDialog dialog(window);
  // Every type but 0 gives explicit limits: the tab that shows them.
  dialog.set_option_type(*r.type == 0 ? 0 : 1);
  // The level is derived from the stored angle, while the angle field beside it shows that angle
  // without rounding to a level.
  dialog.set_quality_level(quality_from_angle(*r.normal_difference, r.min_angle, r.max_angle));
  dialog.set_angle(*r.normal_difference);
  dialog.set_displacement_units(downsample_unit_names());
  // The unit list must be filled before an entry is selected. The comparison is made on the
  // unsigned value, so a large stored unit becomes -1, meaning no selection, before it is narrowed
  // to int.
  dialog.set_displacement_unit_index(
      int(*r.position_difference_unit > 5 ? -1 : *r.position_difference_unit));
  dialog.set_displacement(*r.position_difference_measure);
}

// Both live actions and read_back store the angle through this method, which keeps the two record
// fields in step. With an angle_ratio of 2.0, an angle of 5.0 stores a face rotation angle of
// 10.0.
void DownsampleOptionsController::set_record_angle(double angle) {
  *record_->normal_difference = angle;
  *record_->face_rotation_angle = angle * record_->angle_ratio;
}

// The slider leads here: its level is turned into an angle, which goes to the record and the angle
// field. Moving it to 80 with limits 0.1 and 15.0 gives 14.9 * 0.2 + 0.1 = 3.08 degrees. The
// record's save is not called; that is left to read_back.
void DownsampleOptionsController::quality_level_changed(DialogModel& window) {
  DownsampleOptionsDialog dialog(window);
  const int level = dialog.get_quality_level();
  const double angle = angle_from_quality(uint32_t(level), record_->min_angle, record_->max_angle);
  set_record_angle(angle);
  dialog.set_angle(angle);
  window.set_integer("quality_level_buddy", level);
}

// The typed angle goes into the record as it is, without being held to the limits; only the level
// shown is bounded below by 0. Typing 20 with a max_angle of 15.0 stores 20 and moves the slider
// to 0.
void DownsampleOptionsController::angle_changed(DialogModel& window) {
  DownsampleOptionsDialog dialog(window);
  const double angle = dialog.get_angle();
  set_record_angle(angle);
  dialog.set_quality_level(quality_from_angle(angle, record_->min_angle, record_->max_angle));
}

// Writes the controls to the record first and saves last, so save sees the finished values. When
// no tab is selected, a negative index, the type is stored as 0.
void DownsampleOptionsController::read_back(DialogModel& window) {
  DownsampleRecord& r = *record_;
  DownsampleOptionsDialog dialog(window);
  const int tab = dialog.get_option_type();
  *r.type = uint32_t(tab < 0 ? 0 : tab);
  // The tab decides which control supplies the angle. On tab 1 the typed angle is kept exactly,
  // because a trip through whole levels would shift it: 5.0 becomes level 67, which returns as
  // 14.9 * 0.33 + 0.1 = 5.017. Otherwise the slider's level supplies it, and the displacement and
  // its unit keep their stored values.
  if (tab == 1) {
    set_record_angle(dialog.get_angle());
    *r.position_difference_measure = dialog.get_displacement();
    // A unit text typed over the list selects nothing: the unit stays.
    const int unit = dialog.get_displacement_unit_index();
    if (unit >= 0 && unit < int(downsample_unit_names().size()))
      *r.position_difference_unit = uint32_t(unit);
  } else {
    set_record_angle(
        angle_from_quality(uint32_t(dialog.get_quality_level()), r.min_angle, r.max_angle));
  }
  // save is optional; calling an empty std::function would throw.
  if (r.save) r.save();
}

// The pointer must be set before the run, since fill, read_back and the live actions dereference
// it without a check. The record has to stay alive until this returns.
int DownsampleOptionsController::show(DownsampleRecord& record) {
  record_ = &record;
  return run_modal_dialog();
}

// fill reads through these pointers without testing them, so they are checked before a controller
// is made. An empty save is accepted.
int show_downsample_record(DownsampleRecord& record) {
  if (!record.type || !record.face_rotation_angle || !record.normal_difference ||
      !record.position_difference_unit || !record.position_difference_measure)
    return -1;
  DownsampleOptionsController controller;
  return controller.show(record);
}

// ---- Create mesh -----------------------------------------------------------

void CreateMeshOptionsDialog::set_surface_type(int row) { window_.select("surface_type", row); }
int CreateMeshOptionsDialog::get_surface_type() const { return window_.selected("surface_type"); }

void CreateMeshOptionsController::build(DialogModel& window) {
  window.add_choice("surface_type", ControlKind::radio_matrix, 2);
  add_stop_button(window, "ok", 1);
  add_stop_button(window, "cancel", 0);
}

void CreateMeshOptionsController::fill(DialogModel& window) {
  CreateMeshOptionsDialog(window).set_surface_type(options_->surface_type == 1 ? 0 : 1);
}

// Any answer other than row 0 is stored as 2, so a record that came in with surface type 5 leaves
// as 2 after OK unless the user picks row 0.
void CreateMeshOptionsController::read_back(DialogModel& window) {
  options_->surface_type = CreateMeshOptionsDialog(window).get_surface_type() == 0 ? 1 : 2;
}

int CreateMeshOptionsController::show(CreateMeshOptions& options) {
  options_ = &options;
  return run_modal_dialog();
}

int vkw_show_create_mesh_options(CreateMeshOptions& options) {
  CreateMeshOptionsController controller;
  return controller.show(options);
}

// ---- General options -------------------------------------------------------

namespace {

// Reads the present items, adds the new ones behind them and sets the whole list again, so
// existing entries keep their indices.
void add_items(DialogModel& window, const std::string& name, const std::vector<std::string>& more) {
  std::vector<std::string> items = window.items(name);
  items.insert(items.end(), more.begin(), more.end());
  window.set_items(name, items);
}

}  // namespace

void KorvuOptionsDialog::set_languages(const std::vector<std::string>& labels) {
  add_items(window_, "language", labels);
}
void KorvuOptionsDialog::set_cross_section_edits(const std::vector<std::string>& labels) {
  add_items(window_, "cross_section_edit", labels);
}
void KorvuOptionsDialog::set_language_index(int index) { window_.select("language", index); }
void KorvuOptionsDialog::set_cross_section_edit_index(int index) {
  window_.select("cross_section_edit", index);
}
int KorvuOptionsDialog::get_language_index() const { return window_.selected("language"); }
int KorvuOptionsDialog::get_cross_section_edit_index() const {
  return window_.selected("cross_section_edit");
}
void KorvuOptionsDialog::disable_language() { window_.set_enabled("language", false); }

void KorvuOptionsDialog::set_use_groups(bool on) { window_.set_state("use_groups", on); }
bool KorvuOptionsDialog::get_use_groups() const { return window_.state("use_groups"); }
void KorvuOptionsDialog::set_split_upsample_boundary(bool on) {
  window_.set_state("split_upsample_boundary", on);
}
bool KorvuOptionsDialog::get_split_upsample_boundary() const {
  return window_.state("split_upsample_boundary");
}
void KorvuOptionsDialog::set_direct_access_to_korvu_commands(bool on) {
  window_.set_state("direct_access_to_korvu_commands", on);
}
bool KorvuOptionsDialog::get_direct_access_to_korvu_commands() const {
  return window_.state("direct_access_to_korvu_commands");
}
void KorvuOptionsDialog::set_fix_curve_vertices(bool on) {
  window_.set_state("fix_curve_vertices", on);
}
bool KorvuOptionsDialog::get_fix_curve_vertices() const {
  return window_.state("fix_curve_vertices");
}
void KorvuOptionsDialog::set_split_create_mesh_boundary(bool on) {
  window_.set_state("split_create_mesh_boundary", on);
}
bool KorvuOptionsDialog::get_split_create_mesh_boundary() const {
  return window_.state("split_create_mesh_boundary");
}
void KorvuOptionsDialog::set_curve_smoothness_threshold(double degrees) {
  window_.set_number("curve_smoothness_threshold", degrees);
}
double KorvuOptionsDialog::get_curve_smoothness_threshold() const {
  return window_.number("curve_smoothness_threshold");
}
void KorvuOptionsDialog::set_ultra_smoothing_state(int column) {
  window_.select("ultra_smoothing_state", column);
}
int KorvuOptionsDialog::get_ultra_smoothing_state() const {
  return window_.selected("ultra_smoothing_state");
}

// Each name here must match the string used by the KorvuOptionsDialog accessors. The save button
// stops with code 1, the one code for which run_modal_dialog reads the controls back.
void KorvuOptionsController::build(DialogModel& window) {
  window.add_control("language", ControlKind::combo_box);
  window.add_control("cross_section_edit", ControlKind::combo_box);
  window.add_control("use_groups", ControlKind::check_box);
  window.add_control("split_upsample_boundary", ControlKind::check_box);
  window.add_control("direct_access_to_korvu_commands", ControlKind::check_box);
  window.add_control("fix_curve_vertices", ControlKind::check_box);
  window.add_control("split_create_mesh_boundary", ControlKind::check_box);
  window.add_control("curve_smoothness_threshold", ControlKind::number_field);
  window.add_choice("ultra_smoothing_state", ControlKind::radio_matrix, 2);
  add_stop_button(window, "save", 1);
  add_stop_button(window, "cancel", 0);
}

void KorvuOptionsController::fill(DialogModel& window) {
  const KorvuOptionRecord& o = *options_;
  KorvuOptionsDialog dialog(window);
  // Labels go in before the index is selected, here and for the cross-section list, because the
  // index refers to an entry that must already exist.
  dialog.set_languages({o.language.labels[0], o.language.labels[1]});
  dialog.set_language_index(o.language.selected_index);
  dialog.disable_language();
  dialog.set_cross_section_edits({o.cross_section_edit.labels[0], o.cross_section_edit.labels[1]});
  dialog.set_cross_section_edit_index(o.cross_section_edit.selected_index);
  dialog.set_use_groups(o.use_groups);
  dialog.set_split_upsample_boundary(o.split_upsample_boundary);
  dialog.set_direct_access_to_korvu_commands(o.direct_access_to_korvu_commands);
  dialog.set_stiffness(o.stiffness);
  dialog.set_fix_curve_vertices(o.fix_curve_vertices);
  dialog.set_split_create_mesh_boundary(o.split_create_mesh_boundary);
  dialog.set_curve_smoothness_threshold(o.curve_smoothness_threshold);
  // Any stored state other than 1 shows as column 0, so the selection always falls on one of the
  // two columns.
  dialog.set_ultra_smoothing_state(o.ultra_smoothing_state == 1 ? 1 : 0);
}

// Copies control values into the record one by one; nothing here stores the record beyond memory.
void KorvuOptionsController::read_back(DialogModel& window) {
  KorvuOptionRecord& o = *options_;
  KorvuOptionsDialog dialog(window);
  o.stiffness = dialog.get_stiffness();
  o.curve_smoothness_threshold = dialog.get_curve_smoothness_threshold();
  o.split_create_mesh_boundary = dialog.get_split_create_mesh_boundary();
  o.fix_curve_vertices = dialog.get_fix_curve_vertices();
  const int language = dialog.get_language_index();
  // Only an index that fits the two entries is taken, so a list without a selection leaves the
  // stored choice alone. The same guard protects the cross-section choice below.
  if (language == 0 || language == 1) o.language.selected_index = language;
  const int method = dialog.get_cross_section_edit_index();
  if (method == 0 || method == 1) o.cross_section_edit.selected_index = method;
  o.use_groups = dialog.get_use_groups();
  o.split_upsample_boundary = dialog.get_split_upsample_boundary();
  o.direct_access_to_korvu_commands = dialog.get_direct_access_to_korvu_commands();
  // Stored as 0 or 1 whatever the matrix answers, including when no column is selected.
  o.ultra_smoothing_state = dialog.get_ultra_smoothing_state() == 1 ? 1 : 0;
}

int KorvuOptionsController::show(KorvuOptionRecord& options) {
  options_ = &options;
  return run_modal_dialog();
}

// The controller lives only for this call, so the pointer it keeps to options is gone when the
// call returns.
int vkw_show_korvu_options(KorvuOptionRecord& options) {
  KorvuOptionsController controller;
  return controller.show(options);
}
