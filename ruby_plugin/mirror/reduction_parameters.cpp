/*
 * Moves the mesh reduction limits between the preferences, one shared object and the downsample
 * dialog. The first call of current() fills that object through load(); later calls return the
 * same object with whatever edits it holds. The dialog record gets pointers into the object and a
 * callback to save(). The face rotation angle is not written by save(), so load() derives it again
 * through set_normal_difference().
 */
#include "mirror/reduction_parameters.h"

#include "host/option_dialogs.h"
#include "host/preferences.h"

namespace {

// Millimetres in one unit of the dialog's table: mm, cm, m, km, in, ft.
constexpr double kMillimetresPerUnit[] = {1.0, 10.0, 1000.0, 1000000.0, 25.4, 12.0 * 25.4};
constexpr double kMillimetresPerInch = 25.4;

}  // namespace

ReductionParameters& ReductionParameters::current() {
  static ReductionParameters parameters = [] {
    ReductionParameters loaded;
    loaded.load();
    return loaded;
  }();
  return parameters;
}

void ReductionParameters::load() {
  type = uint32_t(read_preference_integer(preference::downsample_type));
  set_normal_difference(read_preference_real(preference::downsample_normal_difference));
  position_difference_percentage = read_preference_real(preference::downsample_position_difference_percentage);
  unsigned unit = 0;
  read_position_difference_preferences(unit, position_difference_measure);
  position_difference_unit = unit;
}

void ReductionParameters::save() const {
  write_preference_integer(preference::downsample_type, long(type));
  write_preference_real(preference::downsample_normal_difference, normal_difference);
  write_preference_real(preference::downsample_position_difference_percentage, position_difference_percentage);
  // A measure stored beside an older unit would be read back as a different length, so it is
  // written only after its unit.
  if (write_preference_integer(preference::downsample_position_difference_unit, long(position_difference_unit)))
    write_preference_real(preference::downsample_position_difference_measure, position_difference_measure);
}

void ReductionParameters::set_normal_difference(double degrees) {
  normal_difference = degrees;
  face_rotation_angle = angle_ratio * degrees;
}

// Goes through millimetres: 2 in unit 5 (feet) gives 2 x 304.8 / 25.4 = 24 inches, and the default
// 0.25 in unit 0 about 0.0098.
double ReductionParameters::measure_in_inches() const {
  // Units past the table count as millimetres.
  const double millimetres = position_difference_unit <= 5 ? kMillimetresPerUnit[position_difference_unit] : 1.0;
  return position_difference_measure * millimetres / kMillimetresPerInch;
}

int vkw_show_downsample_options(ReductionParameters& parameters) {
  DownsampleRecord record;
  record.type = &parameters.type;
  record.face_rotation_angle = &parameters.face_rotation_angle;
  record.normal_difference = &parameters.normal_difference;
  record.position_difference_unit = &parameters.position_difference_unit;
  record.position_difference_measure = &parameters.position_difference_measure;
  record.min_angle = ReductionParameters::min_angle;
  record.max_angle = ReductionParameters::max_angle;
  record.angle_ratio = ReductionParameters::angle_ratio;
  // The callback and the pointers above refer to the caller's object, which must outlive their
  // use.
  record.save = [&parameters] { parameters.save(); };
  return show_downsample_record(record);
}
