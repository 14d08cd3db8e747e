/*
 * Brings make and model names to one normal form, so that keys and comparisons ignore case and
 * surrounding white space. For example, " ACME X1\n" becomes "acme x1".
 */
#include "camera_database/camera_records.h"

#include "vesk/assert.h"

std::string normalise_make_model(const std::string& text) {
  std::string result = vesk::trim(text, " \t\n\r");
  // The cast keeps bytes above 127 from turning into negative values; do_tolower then returns them
  // unchanged.
  for (char& c : result) c = char(do_tolower(static_cast<unsigned char>(c)));
  return result;
}

// The C locale's mapping whatever locale the host process set: only A to Z
// change.
int do_tolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

InternalCameraKey::InternalCameraKey(float focal, const std::string& maker, const std::string& name)
    : focal_length(focal), make(normalise_make_model(maker)), model(normalise_make_model(name)) {}

// Keys that differ just in focal length are equivalent here: neither is less than the other.
bool InternalCameraKey::operator<(const InternalCameraKey& other) const {
  if (make != other.make) return make < other.make;
  return model < other.model;
}

bool are_same_make_model(const std::string& make1, const std::string& model1,
                         const std::string& make2, const std::string& model2) {
  return normalise_make_model(make1) == normalise_make_model(make2) &&
         normalise_make_model(model1) == normalise_make_model(model2);
}
