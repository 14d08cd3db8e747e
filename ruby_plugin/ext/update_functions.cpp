// Ruby adapter of the update check. It raises nothing: every failure,
// including one of the network, answers nil.
#include "update_functions.h"

#include <random>
#include <string>

#include "ruby_values.h"
#include "update/update_client.h"

namespace korvu_ext {

namespace {

const char kEditionTitle[] = "Korvu VR Dremal Training Edition";
const char kVersion[] = "1.37";
constexpr int kStatusUpToDate = 12;

// One draw in ten goes ahead, from a source the system seeds.
bool draw_says_ask() {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, 9)(source) == 0;
}

}  // namespace

VALUE get_updates(VALUE, VALUE force) {
  const bool forced = is_flag_set(force);
  return answer_or(Qnil, [&] {
    if (!forced && !draw_says_ask()) return Qnil;
    std::string text;
    const int status = GeneralOptimization::get_updates_from_server(kEditionTitle, kVersion, text);
    if (status == kStatusUpToDate) return make_utf8_string("0");
    if (status == 0 && !text.empty()) return make_utf8_string(text);
    return Qnil;
  });
}

}  // namespace korvu_ext
