// The optimiser's photo side: page images with their cameras, the current
// page and camera, cameras posed from the plug-in's frames, face texture
// sampling, and the alert that reports an optimiser error.
#include <cmath>
#include <string>

#include "camera/exp_map.h"
#include "host/alerts.h"
#include "host/preferences.h"
#include "optimiser/projected_curve_optimization.h"

// Keeps the page images in parallel arrays, where one index leads to an image's location, raster
// and camera, and samples face textures from those rasters. add_image grows the arrays together
// and maps the page id to that index, which add_camera and set_current_page look up. The optimiser
// works either with a current page or with a free-standing current camera: switching to a page
// drops the camera, and setting the camera leaves the page.
void ProjectedCurveOptimization::prepare_camera(OptImageCamera& camera, uint32_t width, uint32_t height) {
  camera.f = height * camera.focal_ratio;
  camera.px = width * 0.5 - 0.5;
  camera.py = height * 0.5 - 0.5;
}

// The axes are scaled to unit length but not made perpendicular, so the caller must pass non-zero,
// mutually perpendicular ones. The focal length in pixels and the principal point depend on the
// image size and are left to prepare_camera.
void ProjectedCurveOptimization::set_camera_frame(OptImageCamera& camera, const double frame[12],
                                                  double focal_ratio) {
  const Point3 a{frame[0], frame[1], frame[2]};
  const Point3 b{frame[3], frame[4], frame[5]};
  const Point3 c{frame[6], frame[7], frame[8]};
  const Point3 e{frame[9], frame[10], frame[11]};
  // With a = (1,0,0), b = (0,0,1) and c = (0,1,0) the rows are (1,0,0), (0,0,-1) and (0,1,0);
  // negating b gives them the determinant +1 that a rotation needs.
  const Point3 rows[3] = {a / vesk::norm(a), -1.0 * b / vesk::norm(b), c / vesk::norm(c)};
  double R[4][4] = {};
  for (int i = 0; i < 3; ++i) {
    R[i][0] = rows[i].x;
    R[i][1] = rows[i].y;
    R[i][2] = rows[i].z;
  }
  R[3][3] = 1.0;
  CExpMap map;
  map.SetRotation(R);
  double v[3];
  map.GetValue(v);
  camera.emx = v[0];
  camera.emy = v[1];
  camera.emz = v[2];
  // Solves R e + t = 0 for t: a first row (1,0,0) and e = (5,0,0) give tx = -5.
  camera.tx = -(rows[0] * e);
  camera.ty = -(rows[1] * e);
  camera.tz = -(rows[2] * e);
  // The matrix and its derivatives are rebuilt from the stored parameters instead of being copied
  // from R, so that they belong to the same map.
  CExpMap rotation(camera.emx, camera.emy, camera.emz);
  rotation.GetRotation(camera.rotation);
  for (int i = 0; i < 3; ++i) rotation.Partial_R_Partial_EM3(i, camera.rotation_derivative[i]);
  rotation.GetValue(v);
  camera.emx = v[0];
  camera.emy = v[1];
  camera.emz = v[2];
  camera.focal_ratio = focal_ratio;
}

int ProjectedCurveOptimization::add_camera(uint32_t page, const double frame[12], double focal_ratio) {
  const auto it = page_map.find(page);
  if (it == page_map.end() || it->second >= page_cameras.size()) return 0;
  current_camera.reset();
  set_camera_frame(page_cameras[it->second], frame, focal_ratio);
  return 1;
}

void ProjectedCurveOptimization::set_current_camera(const double frame[12], double focal_ratio, uint32_t width,
                                                    uint32_t height) {
  if (current_image_index >= 0 || current_page() != 0) reset_current_image_id();
  if (!current_camera) current_camera = std::make_unique<OptImageCamera>();
  set_camera_frame(*current_camera, frame, focal_ratio);
  prepare_camera(*current_camera, width, height);
}

void ProjectedCurveOptimization::add_image(uint32_t page, const std::string& image_name,
                                           const std::string& file_name, const std::string& model_file) {
  vivudire_file = model_file;
  const auto known = image_names.find(image_name);
  // A known name keeps its index, raster, camera and page entry; only the file name and the data
  // position are renewed.
  if (known != image_names.end()) {
    image_locations[known->second].file_name = file_name;
    image_locations[known->second].data_position = 0;
    return;
  }
  const uint32_t k = static_cast<uint32_t>(image_locations.size());
  image_locations.push_back({image_name, file_name, 0});
  rasters.emplace_back();
  page_cameras.emplace_back();
  page_map[page] = k;
  image_names[image_name] = k;
}

uint32_t ProjectedCurveOptimization::number_of_images() const {
  if (image_locations.empty() || image_locations.size() != rasters.size()) return 0;
  return static_cast<uint32_t>(image_locations.size());
}

void ProjectedCurveOptimization::clear_images() {
  current_page = 0;
  current_image_index = -1;
  rasters.clear();
  image_locations.clear();
  page_map.clear();
  image_names.clear();
  page_cameras.clear();
}

namespace {

void empty_raster(vesk::RawImageBuffer& raster) {
  if (raster.has_pixels()) raster = vesk::RawImageBuffer();
}

}  // namespace

void ProjectedCurveOptimization::reset_current_image_id() {
  // Stands before the early return, so the pass count restarts even when no image was current.
  pass_run_count = 0;
  if (current_image_index == -1) return;
  if (current_image_index >= 0 && std::size_t(current_image_index) < rasters.size())
    empty_raster(rasters[current_image_index]);
  current_image_index = -1;
  current_page = 0;
}

bool ProjectedCurveOptimization::set_current_page(uint32_t page, const std::string& image_name) {
  if (page == 0) {
    reset_current_image_id();
    return false;
  }
  const auto it = page_map.find(page);
  if (it == page_map.end() || it->second >= image_locations.size() ||
      image_locations[it->second].image_name != image_name) {
    reset_current_image_id();
    return false;
  }
  const int32_t k = static_cast<int32_t>(it->second);
  // Asking for the current image again keeps its raster and the pass count; a real switch empties
  // every other raster.
  if (k == current_image_index) return true;
  current_camera.reset();
  reset_current_image_id();
  current_image_index = k;
  current_page = page;
  for (std::size_t i = 0; i < rasters.size(); ++i)
    if (int32_t(i) != k) empty_raster(rasters[i]);
  return true;
}

// Corners without a locked page do not vote. One vote decides alone, two must agree, and of three
// a majority is enough: pages 4, 7, 7 give 7, while 4, 5, 6 and 4, 0, 7 both give 0.
uint32_t ProjectedCurveOptimization::get_locked_page_id(const PointerFace3D& face) const {
  uint32_t ids[3];
  int count = 0;
  for (const LinePoint3D* corner : face.corners)
    if (corner && corner->locked_page_id != 0) ids[count++] = corner->locked_page_id;
  switch (count) {
    case 1: return ids[0];
    case 2: return ids[0] == ids[1] ? ids[0] : 0;
    case 3:
      if (ids[0] == ids[1] || ids[0] == ids[2]) return ids[0];
      return ids[1] == ids[2] ? ids[1] : 0;
    default: return 0;
  }
}

namespace Local {

// Corners are told apart by address. i is written only for the second corner and j only in the
// last branch; otherwise they keep the caller's values. t must not exceed 1, since the quotient
// becomes unsigned: t = 0.3 and du = 0.25 give 2.8, so i = 2 and u = 0.5.
void get_triangle_offsets(double t, const FaceBase3D& face, const LinePoint3D& node, double du, double dv, double& u,
                          double& v, double& w, unsigned& i, unsigned& j) {
  if (&node == face.texture_corner1) {
    u = 0;
    v = 0;
    w = t;
  } else if (&node == face.texture_corner2) {
    i = static_cast<unsigned>((1 - t) / du);
    u = i * du;
    v = 0;
    w = 1;
  } else {
    j = static_cast<unsigned>((1 - t) / dv);
    v = j * dv;
    u = 0;
    w = 1;
  }
}

}  // namespace Local

namespace {

// Bilinear colour of the raster at (x, y), clamped into the raster.
vesk::Coordinate3D<float> sample(const vesk::RawImageBuffer& raster, double x, double y) {
  const double max_x = raster.width() - 1, max_y = raster.height() - 1;
  x = std::min(std::max(x, 0.0), max_x);
  y = std::min(std::max(y, 0.0), max_y);
  int x0, y0;
  float w00, w01, w10, w11;
  vesk::bilinear_weights<double>(raster.size(), vesk::Coordinate2D<double>{x, y}, x0, y0, w00, w01, w10, w11);
  // On the last column or row the neighbour falls back to the pixel itself, which keeps the read
  // inside the raster.
  const int x1 = x0 + 1 < raster.width() ? x0 + 1 : x0;
  const int y1 = y0 + 1 < raster.height() ? y0 + 1 : y0;
  const vesk::RGBColor8bit &p00 = raster[y0][x0], &p01 = raster[y1][x0], &p10 = raster[y0][x1], &p11 = raster[y1][x1];
  return {w00 * p00.r + w01 * p01.r + w10 * p10.r + w11 * p11.r, w00 * p00.g + w01 * p01.g + w10 * p10.g + w11 * p11.g,
          w00 * p00.b + w01 * p01.b + w10 * p10.b + w11 * p11.b};
}

}  // namespace

void ProjectedCurveOptimization::save_face_texture(FaceBase3D& face, const vesk::RawImageBuffer& raster) {
  // A triangle is convex, so once its three corners lie in the raster its sample points do too. A
  // failure sets the page index to -1, and create_face_textures then passes the face over.
  for (const auto& p : face.image_positions) {
    // Compared as unsigned, so a negative or non-finite position is outside.
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < raster.width() && p.y < raster.height();
    if (!inside || !raster.has_pixels()) {
      face.page_image_index = -1;
      return;
    }
  }
  const double s = optimize_nodes_edge_step();
  const double L1 = face.pixel_length1, L2 = face.pixel_length2;
  // r and q are the sampling steps as fractions of the two sides, 1 for a side no longer than s.
  // With s = 2 and L1 = 7, r is 2/7 and rows is 4.5, cut to 4, so alpha takes 0, 2/7, 4/7 and 6/7.
  const double r = L1 > s ? s / L1 : 1.0;
  const double q = L2 > s ? s / L2 : 1.0;
  // A step size of 0 gives a fraction of 0, by which rows would be divided; the negated tests also
  // catch NaN.
  if (!(r > 0) || !(q > 0) || !std::isfinite(r) || !std::isfinite(q)) {
    face.page_image_index = -1;
    return;
  }
  const double columns = (L2 > s ? L2 / s : 1.0) + 1;
  const double rows = 1.0 / r + 1;
  // The sizes are cast to unsigned short, so larger counts must be refused first.
  if (columns > 65535 || rows > 65535) {
    face.page_image_index = -1;
    return;
  }
  vesk::VKImageInfo info(static_cast<unsigned short>(columns), static_cast<unsigned short>(rows), 8, 3);
  face.texture.begin(info);
  const auto& c0 = face.image_positions[0];
  const auto& c1 = face.image_positions[1];
  const auto& c2 = face.image_positions[2];
  vesk::Coordinate3D<double> sum{0.0, 0.0, 0.0};
  unsigned count = 0;
  for (unsigned k = 0; k < face.texture.height() && k * r < 1; ++k) {
    const double alpha = k * r;
    for (unsigned l = 0; l < face.texture.width() && l * q < 1; ++l) {
      const double beta = l * q;
      // Only points of the triangle are sampled.
      if (alpha + beta > 1) continue;
      const double x = c0.x + (c1.x - c0.x) * alpha + (c2.x - c0.x) * beta;
      const double y = c0.y + (c1.y - c0.y) * alpha + (c2.y - c0.y) * beta;
      const vesk::Coordinate3D<float> colour = sample(raster, x, y);
      face.texture[k][l] = colour;
      sum += vesk::Coordinate3D<double>{colour.x, colour.y, colour.z};
      ++count;
    }
  }
  if (count > 0)
    face.mean_colour = {float(sum.x / count), float(sum.y / count), float(sum.z / count)};
}

void ProjectedCurveOptimization::create_face_textures() {
  for (FaceBase3D& face : faces) {
    // A texture that has pixels is kept, so repeated calls only fill the gaps.
    if (face.outside || face.texture.has_pixels() || face.page_image_index < 0 ||
        face.page_image_index == current_image_index || std::size_t(face.page_image_index) >= rasters.size())
      continue;
    save_face_texture(face, rasters[face.page_image_index]);
  }
}

void ProjectedCurveOptimization::report_error() const {
  if (error_code == 0) return;
  std::string language;
  // A setting that cannot be read means English, as does any language other than "tr".
  if (!get_registry_setting_safe("Preferences", "language", language, false)) language = "en";
  std::string text = "Unknown error.";
  if (error_code == kErrorOutOfMemory)
    text = language == "tr" ? "Yeterli hafıza yok. Lütfen daha küçük bir bölge seçiniz."
                            : "Insufficient memory. Please select a smaller region.";
  ErrorMessage("Korvu", text);
  error_code = 0;
}
