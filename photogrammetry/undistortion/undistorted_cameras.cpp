// The undistorted, reduced copy of one photograph, and the viewing cameras
// of a line-matching model built from calibrated photographs with their
// copies brought up to date.
#include "undistortion/undistorted_cameras.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "bundle_adjustment/runnable.h"
#include "camera/reference_vector.h"
#include "camera_database/image_camera.h"
#include "camera_database/image_camera_repository.h"
#include "measurements/line_match_model.h"
#include "undistortion/image_undistortion.h"
#include "vesk/assert.h"
#include "vesk/disk_file.h"
#include "vesk/image_file.h"
#include "vesk/image_scaling.h"

using vesk::AlignedMultiPlaneRGBImage;
using vesk::Coordinate2D;
using vesk::Size;

double scale_and_undistort_image(const BACameraModel& camera, const AlignedMultiPlaneRGBImage& source,
                                 AlignedMultiPlaneRGBImage& target, unsigned reduction_shift) {
  // A copy of a camera the undistortion refuses would be black, and an
  // image without pixels has no ratio: both are refused before the target
  // is touched, whichever branch would run.
  const int width = source.planes[0].width(), height = source.planes[0].height();
  if (reduction_shift >= 16 || width == 0 || height == 0) return 0.0;
  if (!undistortion_accepts_camera(camera, width, height)) return 0.0;

  if (reduction_shift == 0) {
    bool written;
    if (camera.k1 == 0 && camera.k2 == 0)
      written = translate_image(source, target, Coordinate2D<double>(0.5, 0.5));
    else
      written = undistort_image(camera, source, target, Coordinate2D<double>(0.5, 0.5), Coordinate2D<double>(0, 0));
    return written ? 1.0 : 0.0;
  }

  const unsigned short factor = static_cast<unsigned short>(1u << reduction_shift);
  AlignedMultiPlaneRGBImage reduced;
  if (!vesk::ScaleImage::scale_rectangular(source, reduced, Size<unsigned short>(factor, factor))) return 0.0;
  const double r = double(reduced.planes[0].width()) / double(width);

  // The camera of the reduced image: radii shrink by r, so the coefficients
  // of r^2 and r^4 grow by 1/r^2 and 1/r^4 and the constraint weights the
  // other way.
  BACameraModel reduced_camera;
  reduced_camera.a1 = r * r * camera.a1;
  reduced_camera.a2 = r * r * r * r * camera.a2;
  reduced_camera.k1 = camera.k1 / (r * r);
  reduced_camera.k2 = camera.k2 / (r * r * r * r);
  reduced_camera.k0 = reduced_camera.k1 * reduced_camera.a1 + reduced_camera.k2 * reduced_camera.a2;
  reduced_camera.px = r * camera.px;
  reduced_camera.py = r * camera.py;

  if (reduced_camera.k1 != 0 || reduced_camera.k2 != 0) {
    if (!undistortion_accepts_camera(reduced_camera, reduced.width(), reduced.height())) return 0.0;
    if (!undistort_image(reduced_camera, reduced, target, Coordinate2D<double>(0.5, 0.5),
                         Coordinate2D<double>(-0.5, -0.5)))
      return 0.0;
  } else {
    for (int p = 0; p < 4; ++p) {
      const vesk::AlignedImage<unsigned char>& from = reduced.planes[p];
      vesk::AlignedImage<unsigned char>& to = target.planes[p];
      to.create(from.get_size());
      if (!to.has_block() || !from.has_block()) continue;
      for (int y = 0; y < from.height(); ++y) std::memcpy(to.row(y), from.row(y), from.width());
    }
    target.has_alpha = false;
    if (!target.has_block()) return 0.0;
  }
  return r;
}

namespace {

std::string file_name_of(const std::string& path) {
  const vesk::FileName name(path);
  return name.base_name + name.extension;
}

// Up to date: the copy was made after the calibration, or is known to
// carry the radials asked for.
void mark_copy(LineMatchModel::Camera& m, const std::string& copy_path, const std::string& image_name,
               bool updated) {
  m.image_file = file_name_of(copy_path);
  m.image_name = image_name;
  m.extra_value = 0;
  m.image_updated = updated;
}

// The viewing camera of photograph `c` in pixels of its copy reduced to
// width x height, s being the ratio of the widths.
void set_geometry(LineMatchModel::Camera& m, const ImageCamera& c, const Coordinate2D<double>& radial, double s,
                  unsigned short width, unsigned short height) {
  const double(&R)[4][4] = c.rotation;
  const double t[3] = {c.tx, c.ty, c.tz};
  m.position.x = -(R[0][0] * t[0] + R[1][0] * t[1] + R[2][0] * t[2]);
  m.position.y = -(R[0][1] * t[0] + R[1][1] * t[1] + R[2][1] * t[2]);
  m.position.z = -(R[0][2] * t[0] + R[1][2] * t[1] + R[2][2] * t[2]);
  m.up = LineMatchModel::Vector3(-R[1][0], -R[1][1], -R[1][2]);
  m.target = LineMatchModel::Vector3(m.position.x + R[2][0], m.position.y + R[2][1], m.position.z + R[2][2]);

  const double s2 = s * s, s4 = s2 * s2;
  m.k1 = radial.x / s2;
  m.a1 = s2 * c.a1;
  m.b1 = 0;
  m.k2 = radial.y / s4;
  m.a2 = s4 * c.a2;
  m.b2 = 0;
  m.px = s * c.px;
  m.py = s * c.py;
  m.image_width = width;
  m.image_height = height;

  const double sw = c.camera_info.sensor_width, sh = c.camera_info.sensor_height;
  double sensor = sw;
  if (!std::isnan(sw) && !std::isnan(sh))
    sensor = c.image_width >= c.image_height ? std::max(sw, sh) : std::min(sw, sh);
  m.sensor_width = s * sensor;

  // Twice the angle between the optical axis and the ray through the top
  // row at the principal column, with the radial correction of that row.
  const double py2 = c.py * c.py;
  const double D = 1 + c.k0 + c.k1 * py2 + c.k2 * py2 * py2;
  const double y = -c.py * D / (c.ar * c.f);
  const double d1[3] = {R[2][0], R[2][1], R[2][2]};
  const double d2[3] = {R[1][0] * y + R[2][0], R[1][1] * y + R[2][1], R[1][2] * y + R[2][2]};
  const double n1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
  const double n2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
  double cosine = (d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) / (n1 * n2);
  // Rounding can carry the cosine of a zero angle past 1.
  if (cosine > 1) cosine = 1;
  if (cosine < -1) cosine = -1;
  m.field_of_view = 2 * std::acos(cosine) * 57.29577951308232;
}

}  // namespace

void LineMatchModel::build_cameras(Runnable& task, LineMatchModel& model, const std::string& calibration_path,
                                   const ReferenceVector<ImageCamera>& cameras,
                                   const std::vector<Coordinate2D<double>>& radials,
                                   const std::vector<std::string>& image_names, const std::string& suffix,
                                   const std::string& prefix, bool undistort, unsigned reduction_shift) {
  if (reduction_shift >= 16) {
    vesk::VKerror(0) << "Reduction by 2^" << reduction_shift << " is out of range" << std::endl;
    return;
  }
  model.cameras.resize(cameras.size());
  ImageCameraRepository backup;
  bool backup_loaded = false;

  const auto report_sizes = [&] {
    std::cout << " cameras.size()= " << cameras.size() << " radials.size()= " << radials.size()
              << " image_names.size()= " << image_names.size() << std::endl;
  };
  ASSERT_AT(cameras.size() == radials.size(), LineMatchModel::kSourceName, 1486, "cameras.size() == radials.size()");
  if (cameras.size() != radials.size()) report_sizes();
  ASSERT_AT(image_names.size() == radials.size(), LineMatchModel::kSourceName, 1487,
            "image_names.size() == radials.size()");
  if (image_names.size() != radials.size()) report_sizes();
  // Every photograph needs its radials and name, and a camera.
  if (radials.size() < cameras.size() || image_names.size() < cameras.size()) return;
  for (const ImageCamera* camera : cameras)
    if (!camera) return;

  // With neither, each copy would be written over the photograph's own
  // name in the working folder: possibly the photograph itself.
  bool file_work = suffix != "/";
  if (file_work && suffix.empty() && prefix.empty()) {
    vesk::VKerror(0) << "Undistorted copies need a suffix or a prefix" << std::endl;
    file_work = false;
  }

  // A copy must never take the place of a photograph of this call, its own
  // or another's (two folders may hold photographs of one name).
  std::vector<vesk::FileIdentity> photographs;
  if (file_work)
    for (const ImageCamera* camera : cameras) {
      const vesk::DiskFile photograph(camera->name);
      if (photograph.identity.is_valid()) photographs.push_back(photograph.identity);
    }

  const vesk::DiskFile calibration(calibration_path);
  const unsigned short factor = static_cast<unsigned short>(1u << reduction_shift);

  for (uint32_t j = 0; j < cameras.size(); ++j) {
    ImageCamera c = *cameras[j];
    LineMatchModel::Camera& m = model.cameras[j];
    const unsigned short w16 = static_cast<unsigned short>(c.image_width);
    const unsigned short h16 = static_cast<unsigned short>(c.image_height);
    const unsigned short reduced_width = static_cast<unsigned short>((unsigned(w16) + factor - 1) / factor);
    const unsigned short reduced_height = static_cast<unsigned short>((unsigned(h16) + factor - 1) / factor);
    const double s = double(reduced_width) / double(c.image_width);

    if (file_work) {
      const vesk::FileName prefixed(prefix + file_name_of(c.name));
      const std::string copy_path = prefixed.folder + prefixed.base_name + suffix + prefixed.extension;
      const vesk::DiskFile copy(copy_path);

      if (copy.identity.is_valid() &&
          std::find(photographs.begin(), photographs.end(), copy.identity) != photographs.end()) {
        // Removing or rewriting the copy would destroy a photograph.
        vesk::VKerror(0) << "Undistorted copy " << copy_path << " of " << c.name << " is a photograph" << std::endl;
        mark_copy(m, copy_path, image_names[j], false);
      } else if (calibration.status == vesk::FILE_REGULAR && copy.status == vesk::FILE_REGULAR &&
                 calibration.time <= copy.time) {
        mark_copy(m, copy_path, image_names[j], false);
      } else {
        bool same_radials = false;
        if (!undistort) {
          if (!backup_loaded) {
            backup.load(calibration_path + ".bak", false);
            backup_loaded = true;
          }
          ImageCamera stored;
          same_radials = backup.find_camera(c.name, stored, true) && stored.k1 == radials[j].x &&
                         stored.k2 == radials[j].y;
        }
        if (same_radials) {
          mark_copy(m, copy_path, image_names[j], false);
        } else {
          mark_copy(m, copy_path, image_names[j], true);
          if (!undistort || task.isStopped()) {
            ::unlink(copy_path.c_str());
          } else {
            AlignedMultiPlaneRGBImage source;
            if (!vesk::load_image(c.name, source)) {
              ::unlink(copy_path.c_str());
              vesk::VKerror(0) << "Can not load image " << c.name << std::endl;
              return;
            }
            const std::string message = "Undistorting " + file_name_of(c.name) + " to " + file_name_of(copy_path);
            std::cout << message << std::endl;
            if (task.observer) task.observer->notify(message);

            BACameraModel distorted = c.model();
            distorted.k1 = radials[j].x;
            distorted.k2 = radials[j].y;
            distorted.k0 = distorted.a1 * distorted.k1 + distorted.a2 * distorted.k2;
            AlignedMultiPlaneRGBImage target;
            if (!(scale_and_undistort_image(distorted, source, target, reduction_shift) > 0)) {
              // Nothing sound to replace the old copy with: it stays, not
              // marked as changed, and the camera keeps its distortion.
              vesk::VKerror(0) << "Can not undistort " << c.name << std::endl;
              m.image_updated = false;
            } else {
              ::unlink(copy_path.c_str());
              if (vesk::save_image(copy_path, target)) {
                // The copy on disk is free of distortion.
                c.k1 = c.k2 = c.k0 = 0;
              } else {
                // No new copy: a viewer must not take one as changed.
                m.image_updated = false;
              }
            }
          }
        }
      }
    }
    set_geometry(m, c, radials[j], s, reduced_width, reduced_height);
  }
}
