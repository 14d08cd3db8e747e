// The assertions of the camera table, the caption-value reader and the
// repositories: each reached from its public entry and reported under the
// source path and line the system's logs have always named for it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "assertion_reports.h"
#include "camera_database/entry_loader.h"
#include "camera_database/image_camera_repository.h"
#include "camera_database/make_model.h"
#include "camera_database_test_support.h"
#include "scratch_folder.h"

namespace {

using assertion_reports::Report;

struct Site {
  const char* name;
  const char* path;
  Report report;
  std::function<void(const ScratchFolder&)> reach;
  // Runs before the standard error stream is read.
  std::function<void(const ScratchFolder&)> prepare = [](const ScratchFolder&) {};
};

// A calibration file of version 4 with one camera whose k1 is not a number:
// the derived k0 = a1 k1 + a2 k2 is then not 0.
void write_version4_with_nan_k1(const ScratchFolder& folder) {
  const std::string image = folder / "a.jpg";
  write_bytes(image, "a");
  ImageCameraRepository repository;
  repository.insert(a70_camera(image), false, false);
  const std::string file = folder / "v4.cal";
  testing::internal::CaptureStderr();
  const bool saved = repository.save(file);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved);
  std::string text = read_bytes(file);
  const std::size_t k1 = text.find("\nk1: ");
  ASSERT_NE(k1, std::string::npos);
  text.replace(k1 + 5, text.find('\n', k1 + 1) - (k1 + 5), "nan");
  write_bytes(file, text);
}

void load_version4(const ScratchFolder& folder) {
  ImageCameraRepository loaded;
  loaded.load(folder / "v4.cal", false);
}

// Two names of one image file: the camera filed under one is asked for
// under the other.
void find_under_another_name(const ScratchFolder& folder) {
  const std::string image = folder / "a.jpg";
  write_bytes(image, "a");
  ImageCameraRepository repository;
  repository.insert(a70_camera(image), false, false);
  ImageCamera asked = a70_camera(folder.path() + "/./a.jpg");
  repository.find_ex(asked, false);
}

// A camera filed with an id outside 0..n-1, asked for its body's
// parameters.
void search_with_an_odd_id(const ScratchFolder& folder) {
  ImageCamera stored = a70_camera(folder / "a.jpg");
  write_bytes(stored.name, "a");
  stored.camera_id = 57;
  ImageCameraRepository repository;
  repository.insert(stored, false, false);
  ImageCamera camera = a70_camera("elsewhere");
  search_and_set_internal_parameters(repository, camera);
}

TEST(CameraDatabaseAssertions, EachReportsThePathAndLineItHasAlwaysNamed) {
  const Site sites[] = {
      {"a row of fewer than seven fields", "mesh/MakeModel", {102, "tokens.size()>6"},
       [](const ScratchFolder&) {
         CameraProperties p;
         fill_properties("canon x;compact;640 x 480", p);
       }},
      {"a resolution without 'x'", "mesh/MakeModel", {114, "tokens2.size()>1"},
       [](const ScratchFolder&) {
         CameraProperties p;
         fill_properties("canon powershot g10;4416 x 3312; ;1/1.7 \" (7.60 x 5.70 mm, 0.43 cm);28 mm;140 mm;81", p);
       }},
      {"an interpolated size without 'x'", "mesh/MakeModel", {126, "tokens2.size()>1"},
       [](const ScratchFolder&) {
         CameraProperties p;
         fill_properties("x y;compact;640 x 480; interpolated: 800 ; ; ; ;1", p);
       }},
      {"a caption that fills the buffer", "mesh/EntrySaverLoader", {359, "(size_t)length < (string_buffer_size - 1)"},
       [](const ScratchFolder&) {
         const std::string c255(255, 'c');
         std::istringstream in(c255 + ": 1\n");
         EntryLoader loader(in);
         std::string value;
         loader.load_entry_safe(c255, value);
       }},
      {"one file under two names", "mesh/CameraRepository", {139, "camera.name == f->second.name"},
       find_under_another_name},
      {"a version 4 file with k1 not a number", "mesh/BundleAdjustBase", {447, "k0() == 0"},
       load_version4, write_version4_with_nan_k1},
  };
  for (const Site& site : sites) {
    ScratchFolder folder;
    site.prepare(folder);
    testing::internal::CaptureStderr();
    site.reach(folder);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(assertion_reports::reports(err, site.path, site.report)) << site.name << ":\n" << err;
  }
}

// An id outside the table reports both checks of the table walk, in order.
TEST(CameraDatabaseAssertions, AnOddCameraIdReportsTheTableWalk) {
  ScratchFolder folder;
  testing::internal::CaptureStderr();
  search_with_an_odd_id(folder);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(assertion_reports::reports_exactly(
      err, "mesh/CameraRepository",
      {{429, "i->second.camera_id() < cameras.size()"}, {434, "!cameras.is_null(cc)"}}))
      << err;
}

}  // namespace
