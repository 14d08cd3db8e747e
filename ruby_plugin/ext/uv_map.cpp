// Ruby class UVMap and the UV map's module functions. Every argument is read
// into plain values under protection before the map works on it; a raise
// while reading frees what was read and then passes on. Shapes the readers
// refuse give the method's failure answer: false, nil, 0.0, class 1, or
// self for the drawing methods, which then draw nothing.
#include "uv_map.h"

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "ruby_values.h"
#include "wrapped_object.h"
#include "uv_map/korvu_uv_map.h"
#include "vesk/assert.h"
#include "vesk/image_file.h"

namespace korvu_ext {

namespace {

using Corner = KorvuUVMap::DrawTextureCoord;
using Face = KorvuUVMap::Face;
using Vector2 = KorvuUVMap::Vector2;

VALUE cKorvuUVMap = Qnil;

// Copies are refused: the texture and the photograph are shared through
// counted pointers, so a copy would paint into the original's texture.
struct UVMapWrapping : Wrapping<KorvuUVMap> {
  static constexpr const char* name = "KorvuExt::UVMap";

  static size_t plane_bytes(const vesk::AlignedImage<unsigned char>& plane) {
    return plane.has_block() ? size_t(plane.get_stride()) * plane.height() : 0;
  }

  static size_t image_bytes(const vesk::ObjectPointer<vesk::AlignedMultiPlaneRGBImage>& image) {
    size_t bytes = 0;
    if (!image.null())
      for (const auto& plane : image->planes) bytes += plane_bytes(plane);
    return bytes;
  }

  // The pixels of the texture, its mask and the photograph: beside them the
  // rest of the map is small.
  static size_t heap_bytes(const KorvuUVMap& map) {
    return image_bytes(map.texture) + image_bytes(map.draw_texture_image) +
           (map.texture_mask.null() ? 0 : plane_bytes(*map.texture_mask));
  }
};

using WrappedUVMap = Wrapped<UVMapWrapping>;

// The map behind self; another class raises the interpreter's TypeError.
KorvuUVMap& map_of(VALUE self) { return WrappedUVMap::of(self); }

// The map of a call that changes it (FrozenError when it may not).
KorvuUVMap& changing_map_of(VALUE self) { return WrappedUVMap::changing(self); }

// Runs a pass over the whole texture, which at the largest sides takes
// seconds, so that it can be interrupted between rows; the interrupt is
// raised once the pass has returned.
template <typename Pass>
void run_interruptible(VALUE self, Pass&& pass) {
  Interrupts interrupts;
  {
    WrappedUVMap::LongPass busy(self);
    try {
      pass(KorvuUVMap::RowCheck([&interrupts] { return interrupts.keep_going(); }));
    } catch (...) {
    }
  }
  WrappedUVMap::account(self);
  interrupts.raise_pending();
}

// Runs the reads of a changing method under protection, then checks again
// that the map may change: a conversion may have run Ruby code that froze
// the map or started a pass over its texture on another thread.
template <typename Reads>
int read_for_change(VALUE self, Reads& reads) {
  auto checked = [&] {
    reads();
    changing_map_of(self);
  };
  return run_reads_protected(checked);
}

// --- Readers: run inside run_reads_protected; false for a refused shape. ---

// Centre, normal and front normal, nine numbers each; the first 151.
bool read_face_planes(VALUE list, KorvuUVMap::FacePlaneList& planes) {
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(list) && !planes.full(); ++i) {
    double n[9];
    if (!read_exact_numbers(rb_ary_entry(list, i), 9, n)) return false;
    planes.push_back({Point3(n[0], n[1], n[2]), Point3(n[3], n[4], n[5]), Point3(n[6], n[7], n[8])});
  }
  return true;
}

// Start and end, six numbers each; all of them.
bool read_edges(VALUE list, KorvuUVMap::EdgeList& edges) {
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    double n[6];
    if (!read_exact_numbers(rb_ary_entry(list, i), 6, n)) return false;
    edges.push_back({Point3(n[0], n[1], n[2]), Point3(n[3], n[4], n[5])});
  }
  return true;
}

// A face of more corners than this is no host face: triangulating it would
// hold the call for minutes.
constexpr long kMaxFaceCorners = 100000;

// A face from three parallel nested arrays: loops of corners. A texture
// entry of exactly three numbers gives its corner a texture coordinate; the
// texture and image arrays must have the positions' shape.
bool read_face(VALUE positions, VALUE textures, VALUE images, Face& face) {
  if (!RB_TYPE_P(positions, T_ARRAY) || !RB_TYPE_P(textures, T_ARRAY) || !RB_TYPE_P(images, T_ARRAY)) return false;
  long corners = 0;
  for (long i = 0; i < RARRAY_LEN(positions); ++i) {
    const VALUE p_loop = rb_ary_entry(positions, i), t_loop = rb_ary_entry(textures, i), i_loop = rb_ary_entry(images, i);
    if (!RB_TYPE_P(p_loop, T_ARRAY) || !RB_TYPE_P(t_loop, T_ARRAY) || !RB_TYPE_P(i_loop, T_ARRAY)) return false;
    const long n = RARRAY_LEN(p_loop);
    if (RARRAY_LEN(t_loop) < n || RARRAY_LEN(i_loop) < n) return false;
    corners += n;
    if (corners > kMaxFaceCorners) return false;
    face.emplace_back();
    for (long j = 0; j < RARRAY_LEN(p_loop); ++j) {
      // Converting a corner may run Ruby code that lengthens the loop: the
      // corners past its length at entry count against the cap too.
      if (j >= n && ++corners > kMaxFaceCorners) return false;
      Corner c;
      double image[2], texture[3];
      if (!read_strict_point(rb_ary_entry(p_loop, j), c.position) || !read_finite_numbers(rb_ary_entry(i_loop, j), 2, image))
        return false;
      c.image_coord = Vector2(image[0], image[1]);
      const VALUE t = rb_ary_entry(t_loop, j);
      if (is_array_of(t, 3)) {
        if (!read_finite_numbers(t, 3, texture)) return false;
        c.texture_coord = Vector2(texture[0], texture[1]);
        c.has_texture_coord = true;
      }
      face.back().push_back(c);
    }
  }
  return true;
}

// [r, g, b, alpha]: the low bytes of r, g and b, alpha a fraction of 255.
bool read_color(VALUE value, vesk::RGBColor8bit& color) {
  if (!is_array_of(value, 4)) return false;
  const uint32_t r = NUM2UINT(rb_ary_entry(value, 0)), g = NUM2UINT(rb_ary_entry(value, 1)),
                 b = NUM2UINT(rb_ary_entry(value, 2));
  const double alpha = NUM2DBL(rb_ary_entry(value, 3)) * 255.0;
  if (std::isnan(alpha)) return false;
  color = vesk::RGBColor8bit(uint8_t(r & 0xFF), uint8_t(g & 0xFF), uint8_t(b & 0xFF),
                             uint8_t(alpha > 255 ? 255 : alpha < 0 ? 0 : int(alpha)));
  return true;
}

// [position, image coordinate]: one corner without a texture coordinate.
bool read_centre(VALUE value, Corner& centre) {
  if (!is_array_of(value, 2)) return false;
  double image[3];
  if (!read_strict_point(rb_ary_entry(value, 0), centre.position) || !read_exact_numbers(rb_ary_entry(value, 1), 3, image))
    return false;
  centre.image_coord = Vector2(image[0], image[1]);
  return true;
}

VALUE make_uv(const Vector2& uv) { return rb_ary_new_from_args(2, DBL2NUM(uv.x), DBL2NUM(uv.y)); }

// --- Methods ---

/*
 * call-seq:
 *   KorvuExt::UVMap.new -> map
 *
 * A map with nothing built, no texture and no photograph, texture side 1
 * (either side) and no viewing camera. A map cannot be copied: +dup+ and
 * +clone+ raise TypeError, since the texture and the photograph would be
 * shared with the copy. Every method that changes a frozen map raises
 * FrozenError.
 */
VALUE korvu_uv_map_init(VALUE self) {
  map_of(self);
  return self;
}

/*
 * call-seq:
 *   set_texture_side(side) -> map
 *
 * Chooses, for the next build, from which side the texture reads unmirrored:
 * 0 the front (the side the face planes' front normals point to), 1 either
 * side (the default, and what every value but 0, 2 and 3 means), 2 the back,
 * 3 the side facing the viewing camera (the front without one). +side+ is an
 * Integer of 32 bits; another value raises TypeError or RangeError.
 */
VALUE korvu_uv_map_set_texture_side(VALUE self, VALUE side) {
  const uint32_t texture_side = read_uint(side);
  changing_map_of(self).texture_side = texture_side;
  return self;
}

/*
 * call-seq:
 *   set_viewing_camera(eye, x_axis, y_axis, z_axis) -> map
 *
 * Sets the camera the next build orients its map for: v points up in the
 * camera's picture, and texture side 3 faces it. Each argument is
 * <tt>[x, y, z]</tt> in model units; one that is not finite keeps the value
 * it had, and one that is not an Array of three numbers is reported on the
 * standard error as a failed assertion and keeps its value too.
 */
VALUE korvu_uv_map_set_viewing_camera(VALUE self, VALUE eye, VALUE x_axis, VALUE y_axis, VALUE z_axis) {
  const VALUE values[4] = {eye, x_axis, y_axis, z_axis};
  Point3 read[4];
  bool shaped[4], finite[4];
  // Read all four first: a raise leaves the camera as it was.
  for (int k = 0; k < 4; ++k) {
    double n[3] = {0, 0, 0};
    shaped[k] = is_array_of(values[k], 3);
    if (shaped[k])
      for (int i = 0; i < 3; ++i) n[i] = NUM2DBL(rb_ary_entry(values[k], i));
    read[k] = Point3(n[0], n[1], n[2]);
    finite[k] = vesk::is_finite(read[k]);
  }
  KorvuUVMap& map = changing_map_of(self);
  Point3* targets[4] = {&map.camera_eye, &map.camera_x_axis, &map.camera_y_axis, &map.camera_z_axis};
  for (int k = 0; k < 4; ++k) {
    ASSERT_AT(shaped[k], "ruby_plugin/UVMap", 3381, "rb_array_len(sk_coord) == 3");
    // A vector that is not there or not finite keeps its old value.
    if (shaped[k] && finite[k]) *targets[k] = read[k];
  }
  map.has_viewing_camera = true;
  return self;
}

/*
 * call-seq:
 *   unset_viewing_camera -> map
 *
 * Forgets the viewing camera: the next build orients the map by the faces
 * alone, and texture side 3 means the front.
 */
VALUE korvu_uv_map_unset_viewing_camera(VALUE self) {
  changing_map_of(self).has_viewing_camera = false;
  return self;
}

/*
 * call-seq:
 *   build(points, face_planes, edges, width, height) -> true or false
 *
 * Builds the map suited to the group's shape: spherical about the point where
 * the face normals meet, planar when they are nearly parallel, and a fitted
 * planar map when the spherical build fails (it then prints
 * "WARNING: SPHERICAL TRANSFORM FAILED"). +points+ are the group's vertices
 * as <tt>[x, y, z]</tt> (the first 151 count); +face_planes+ are nine numbers
 * each, <tt>[cx, cy, cz, nx, ny, nz, fx, fy, fz]</tt>: a point of the face
 * (its centre), the face plane's normal and the normal of its front side
 * (the first 151 count); +edges+ are <tt>[x1, y1, z1, x2, y2, z2]</tt> each,
 * whose directions align the map's axes; +width+ and +height+ are the
 * texture's size in texels.
 *
 * true when a map was built; false when an argument has another shape or is
 * not finite, for fewer than three points or points that all coincide, and
 * for a width or height of 0, negative or beyond 32 bits (NaN and the
 * infinities among them).
 */
VALUE korvu_uv_map_build(VALUE self, VALUE points, VALUE face_planes, VALUE edges, VALUE width, VALUE height) {
  // Refused before anything is read: a raise inside the block below would
  // skip the destructors of what was read.
  changing_map_of(self);
  bool built = false;
  int raised = 0;
  {
    KorvuUVMap::PointList point_list;
    KorvuUVMap::FacePlaneList plane_list;
    KorvuUVMap::EdgeList edge_list;
    bool readable = false;
    uint32_t w = 0, h = 0;
    auto reads = [&] {
      readable = read_leading_strict_points(points, point_list) && read_face_planes(face_planes, plane_list) &&
                 read_edges(edges, edge_list);
      // A size that is negative or beyond 32 bits is refused like one of 0.
      readable = read_count(width, w) && read_count(height, h) && readable;
    };
    raised = read_for_change(self, reads);
    if (!raised && readable) {
      KorvuUVMap& map = map_of(self);
      try {
        built = map.build(point_list, plane_list, edge_list, w, h);
      } catch (...) {
        built = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return built ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   build_planar(points, face_planes, edges, width, height, plane, frame_points) -> true or false
 *
 * Builds a planar map across +plane+, <tt>[a, b, c, d]</tt> (exactly four
 * finite numbers; the normal <tt>(a, b, c)</tt> is what counts), whose
 * in-plane axes follow the spread of +frame_points+: an Array of three or
 * more <tt>[x, y, z]</tt>, or nil (or anything else) for the +points+
 * themselves. The other arguments are those of #build.
 *
 * true when built; false for a plane of another shape or a zero normal, and
 * where #build answers false.
 */
VALUE korvu_uv_map_build_planar(VALUE self, VALUE points, VALUE face_planes, VALUE edges, VALUE width, VALUE height,
                                VALUE plane, VALUE frame_points) {
  // Refused before anything is read: a raise inside the block below would
  // skip the destructors of what was read.
  changing_map_of(self);
  bool built = false;
  int raised = 0;
  {
    KorvuUVMap::PointList point_list, frame_list;
    KorvuUVMap::FacePlaneList plane_list;
    KorvuUVMap::EdgeList edge_list;
    bool readable = false, own_frame = false;
    uint32_t w = 0, h = 0;
    double coefficients[4];
    auto reads = [&] {
      readable = read_leading_strict_points(points, point_list) && read_face_planes(face_planes, plane_list) &&
                 read_edges(edges, edge_list);
      // A size that is negative or beyond 32 bits is refused like one of 0.
      readable = read_count(width, w) && read_count(height, h) && readable;
      readable = readable && read_exact_numbers(plane, 4, coefficients);
      // Frame points of their own only when all are points and three or more.
      own_frame =
          !NIL_P(frame_points) && read_leading_strict_points(frame_points, frame_list) && frame_list.size() >= 3;
    };
    raised = read_for_change(self, reads);
    if (!raised && readable) {
      KorvuUVMap& map = map_of(self);
      try {
        built = map.build_planar(point_list, plane_list, edge_list, w, h,
                                 Point3(coefficients[0], coefficients[1], coefficients[2]),
                                 own_frame ? frame_list : point_list);
      } catch (...) {
        built = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return built ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   get_uv_coord(point) -> [u, v] or nil
 *
 * The texture coordinate the built map gives +point+, <tt>[x, y, z]</tt> in
 * model units: fractions of the texture's width and height, v running
 * upwards. nil when +point+ is not an Array of three finite numbers.
 */
VALUE korvu_uv_map_get_uv_coord(VALUE self, VALUE point) {
  Point3 p;
  if (!read_strict_point(point, p)) return Qnil;
  return make_uv(map_of(self).get_uv_coord(p));
}

/*
 * call-seq:
 *   get_projection_frame -> [origin, x_axis, y_axis, z_axis]
 *
 * The frame of the built map, each <tt>[x, y, z]</tt>: its origin in model
 * units and its three axes.
 */
VALUE korvu_uv_map_get_projection_frame(VALUE self) {
  const KorvuUVMap& map = map_of(self);
  return rb_ary_new_from_args(4, make_point(map.origin), make_point(map.x_axis), make_point(map.y_axis),
                              make_point(map.z_axis));
}

/*
 * call-seq:
 *   create_texture(width, height) -> true or false
 *
 * Creates the texture (and its paint mask) of +width+ by +height+ texels,
 * opaque black with nothing painted, in place of any texture before. false
 * for a side of 0, negative or above 32,767 (NaN and the infinities among
 * them), when the pixels cannot be allocated (the texture before is then
 * gone too) and when the clearing was interrupted (Timeout, Ctrl-C; the
 * interrupt is raised once the map is consistent, with no texture left).
 */
VALUE korvu_uv_map_create_texture(VALUE self, VALUE width, VALUE height) {
  uint32_t w = 0, h = 0;
  const bool sizes = read_count(width, w) && read_count(height, h);
  KorvuUVMap& map = changing_map_of(self);
  // A side that is negative or beyond 32 bits is refused like one above 32,767.
  if (!sizes) return Qfalse;
  bool created = false;
  run_interruptible(self, [&](const KorvuUVMap::RowCheck& keep_going) { created = map.create_texture(w, h, keep_going); });
  return created ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   save_texture(path) -> map or false
 *
 * Writes the texture to +path+, the format chosen by the extension: PNG,
 * JPEG (quality 100), BMP (24 bits) or PPM "P6" (also for a ".pgm" name).
 * The file is written beside +path+ and renamed into place.
 *
 * The map when written; false when nothing was written: no texture, an
 * extension of no writable format (GIF among them), or a path that cannot be
 * written, whose file is then left as it was. TypeError when +path+ is not a
 * String, ArgumentError, writing nothing, when it holds a NUL byte or is in a
 * wide encoding (UTF-16, UTF-32).
 */
VALUE korvu_uv_map_save_texture(VALUE self, VALUE path) {
  check_path_string(path);
  const KorvuUVMap& map = map_of(self);
  try {
    const std::string file(RSTRING_PTR(path), size_t(RSTRING_LEN(path)));
    if (!map.texture.null() && map.texture->has_block() && vesk::save_image(file, *map.texture)) return self;
  } catch (...) {
  }
  return Qfalse;
}

/*
 * call-seq:
 *   release_texture -> map
 *
 * Frees the texture and its mask; the drawing methods then do nothing until
 * #create_texture.
 */
VALUE korvu_uv_map_release_texture(VALUE self) {
  changing_map_of(self).release_texture();
  WrappedUVMap::account(self);
  return self;
}

/*
 * call-seq:
 *   draw_line_map(from, to) -> map
 *
 * Draws a white line one texel wide between two texture coordinates
 * <tt>[u, v]</tt> (fractions of the texture, v upwards). Nothing is drawn
 * without a texture or when a coordinate is not an Array whose first two
 * numbers are finite.
 */
VALUE korvu_uv_map_draw_line_map(VALUE self, VALUE from, VALUE to) {
  double p[2] = {0, 0}, q[2] = {0, 0};
  const bool readable = read_finite_numbers(from, 2, p) && read_finite_numbers(to, 2, q);
  KorvuUVMap& map = changing_map_of(self);
  if (readable) map.draw_line_map(Vector2(p[0], p[1]), Vector2(q[0], q[1]));
  return self;
}

/*
 * call-seq:
 *   load_draw_texture_image(path) -> true or false
 *
 * Reads the photograph the painters take their colours from: PNG, baseline
 * JPEG with three components, BMP, PNM or GIF, the codec chosen by the
 * extension; EXIF orientation is not applied. false when the file is missing
 * or its header cannot be decoded (the photograph before is then kept); a
file cut short after its header loads, its missing rows left zero. TypeError when
 * +path+ is not a String, ArgumentError, reading nothing, when it holds a NUL
 * byte or is in a wide encoding (UTF-16, UTF-32).
 */
VALUE korvu_uv_map_load_draw_texture_image(VALUE self, VALUE path) {
  check_path_string(path);
  KorvuUVMap& map = changing_map_of(self);
  bool loaded = false;
  try {
    const std::string file(RSTRING_PTR(path), size_t(RSTRING_LEN(path)));
    loaded = vesk::load_image(file, *map.draw_texture_image);
  } catch (...) {
    loaded = false;
  }
  WrappedUVMap::account(self);
  return loaded ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   release_draw_texture_image -> map
 *
 * Frees the photograph.
 */
VALUE korvu_uv_map_release_draw_texture_image(VALUE self) {
  changing_map_of(self).draw_texture_image = vesk::ObjectPointer<vesk::AlignedMultiPlaneRGBImage>();
  WrappedUVMap::account(self);
  return self;
}

// The shared body of the two photograph painters.
VALUE paint_from_photo(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE centre_pair, VALUE weight,
                       bool boundary) {
  // Refused before anything is read: a raise inside the block below would
  // skip the destructors of what was read.
  changing_map_of(self);
  int raised = 0;
  {
    Face face;
    Corner centre;
    bool readable = false;
    double w = 0;
    auto reads = [&] {
      readable = read_face(positions, textures, images, face) && read_centre(centre_pair, centre);
      w = NUM2DBL(weight);
    };
    raised = read_for_change(self, reads);
    if (!raised && readable && std::isfinite(w)) {
      KorvuUVMap& map = map_of(self);
      try {
        if (boundary)
          map.draw_texture_boundary(face, centre, w);
        else
          map.draw_texture_face(face, centre, w);
      } catch (...) {
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return self;
}

/*
 * call-seq:
 *   draw_texture_face(positions, textures, images, centre, weight) -> map
 *
 * Paints one face of the texture from the photograph. +positions+, +textures+ and +images+ describe one host face as three
 * parallel Arrays of loops (the outer loop first, then the holes), one entry
 * per corner: +positions+ holds <tt>[x, y, z]</tt> in model units,
 * +textures+ holds <tt>[u, v, 1]</tt> (an entry of another shape leaves the
 * corner's texture coordinate to be worked out) and +images+ holds
 * <tt>[s, t]</tt>. Both kinds of coordinate are fractions of the picture's
 * width and height, v and t running upwards. A face of more than 100,000
 * corners is refused.
 *
 * The centre pair +centre+, <tt>[[x, y, z], [s, t, 1]]</tt>, is one more
 * point of the face (its centre) with its image coordinate: the painter uses
 * it to fix the perspective when the corners alone do not. +weight+ is the
 * opacity the photograph is laid on with, 1.0 for opaque.
 *
 * Answers the map whatever happened. Nothing is painted without a texture or
 * a photograph, for a face that cannot be triangulated, or when an argument
 * has another shape or is not finite.
 */
VALUE korvu_uv_map_draw_texture_face(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE centre,
                                     VALUE weight) {
  return paint_from_photo(self, positions, textures, images, centre, weight, false);
}

/*
 * call-seq:
 *   draw_texture_boundary(positions, textures, images, centre, weight) -> map
 *
 * Paints the outline of one face from the photograph as lines five texels
 * wide, and adds them to the colours #draw_background fills with. The
 * arguments are those of #draw_texture_face. Answers the map; nothing is
 * painted without a texture or a photograph, without three distinct texture
 * coordinates off one line in the outer loop, or when an argument has
 * another shape.
 */
VALUE korvu_uv_map_draw_texture_boundary(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE centre,
                                         VALUE weight) {
  return paint_from_photo(self, positions, textures, images, centre, weight, true);
}

VALUE paint_material(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE color_value, bool boundary) {
  // Refused before anything is read: a raise inside the block below would
  // skip the destructors of what was read.
  changing_map_of(self);
  int raised = 0;
  {
    Face face;
    vesk::RGBColor8bit color(0, 0, 0, 0);
    bool readable = false;
    auto reads = [&] { readable = read_face(positions, textures, images, face) && read_color(color_value, color); };
    raised = read_for_change(self, reads);
    if (!raised && readable) {
      KorvuUVMap& map = map_of(self);
      try {
        if (boundary)
          map.draw_material_boundary(face, color);
        else
          map.draw_material_face(face, color);
      } catch (...) {
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return self;
}

/*
 * call-seq:
 *   draw_material_face(positions, textures, images, color) -> map
 *
 * Paints one face in one colour. The face is given as to
 * #draw_texture_face; +color+ is <tt>[r, g, b, alpha]</tt>: the low bytes of
 * the Integers +r+, +g+ and +b+, and +alpha+ a fraction of 1 (clamped to 0
 * to 1). Answers the map; nothing is painted without a texture, for a face
 * that cannot be triangulated, for an alpha of NaN, or when an argument has
 * another shape.
 */
VALUE korvu_uv_map_draw_material_face(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE color) {
  return paint_material(self, positions, textures, images, color, false);
}

/*
 * call-seq:
 *   draw_material_boundary(positions, textures, images, color) -> map
 *
 * Paints the outline of one face in one colour (see #draw_material_face) and
 * adds it to the colours #draw_background fills with. Answers the map;
 * nothing is painted without a texture or three corners in the outer loop.
 */
VALUE korvu_uv_map_draw_material_boundary(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE color) {
  return paint_material(self, positions, textures, images, color, true);
}

/*
 * call-seq:
 *   draw_checkerboard(size) -> map
 *
 * Covers the texture with black and white squares of +size+ texels, black at
 * the top left; a size of 0, negative or beyond 32 bits (NaN and the
 * infinities among them), or no texture, draws nothing. Interruptible (Timeout, Ctrl-C): the
 * rows not reached keep what they held.
 */
VALUE korvu_uv_map_draw_checkerboard(VALUE self, VALUE size) {
  uint32_t square = 0;
  const bool fits = read_count(size, square);
  KorvuUVMap& map = changing_map_of(self);
  if (!fits) return self;
  run_interruptible(self, [&](const KorvuUVMap::RowCheck& keep_going) { map.draw_checkerboard(square, keep_going); });
  return self;
}

/*
 * call-seq:
 *   draw_background(markers_over_materials, draw_markers) -> map
 *
 * Fills every unpainted texel with the mean colour of the outlines painted so
 * far, then, when +draw_markers+ is true, draws the orientation dashes; with
 * +markers_over_materials+ true they may also cover texels painted in a
 * material colour. Only +true+ counts as set. Interruptible (Timeout,
 * Ctrl-C): the rows not reached are left and no markers are drawn.
 */
VALUE korvu_uv_map_draw_background(VALUE self, VALUE markers_over_materials, VALUE draw_markers) {
  const bool over_materials = is_flag_set(markers_over_materials), markers = is_flag_set(draw_markers);
  KorvuUVMap& map = changing_map_of(self);
  run_interruptible(self, [&](const KorvuUVMap::RowCheck& keep_going) {
    map.draw_background(over_materials, markers, keep_going);
  });
  return self;
}

/*
 * call-seq:
 *   draw_orientation_markers -> map
 *
 * Draws grey dashes with a tick every few rows and columns over the whole
 * texture, so that it shows which way is up. Nothing without a texture.
 */
VALUE korvu_uv_map_draw_orientation_markers(VALUE self) {
  changing_map_of(self).draw_orientation_markers(vesk::RGBColor8bit(127, 127, 127, 255), true, false);
  return self;
}

/*
 * call-seq:
 *   clear_texture -> map
 *
 * Makes the texture opaque black with nothing painted and forgets the
 * outlines' colours. Interruptible (Timeout, Ctrl-C).
 */
VALUE korvu_uv_map_clear_texture(VALUE self) {
  KorvuUVMap& map = changing_map_of(self);
  run_interruptible(self, [&](const KorvuUVMap::RowCheck& keep_going) { map.clear_texture(keep_going); });
  return self;
}

// Points alternate between a model point and its texture coordinate; an
// odd count or a malformed point answers 0.0.
double map_quality_of(VALUE points_value, uint32_t width, uint32_t height, int& raised);

/*
 * call-seq:
 *   get_map_quality(points) -> Float
 *
 * How well a map spreads a face over the texture: +points+ alternate between
 * a model point and its texture coordinate <tt>[u, v, w]</tt>, and the answer
 * is the smaller principal spread of the texture coordinates in texels
 * squared, measured in this map's texture. 0.0 without a texture, for an odd
 * count, for a point that is not an Array of three finite numbers, and for
 * fewer than three pairs.
 */
VALUE korvu_uv_map_get_map_quality(VALUE self, VALUE points) {
  // Texels are the texture's; without one there is nothing to measure. Only
  // the size is kept: the points' conversions may run Ruby code that changes
  // or drops the texture.
  const KorvuUVMap& map = map_of(self);
  if (map.texture.null() || !map.texture->has_block()) return DBL2NUM(0.0);
  const uint32_t width = map.texture->width(), height = map.texture->height();
  int raised = 0;
  const double quality = map_quality_of(points, width, height, raised);
  if (raised) rb_jump_tag(raised);
  return DBL2NUM(quality);
}

/*
 * call-seq:
 *   classify_face(positions, textures, images) -> 1, 2 or 4
 *
 * Whether the face's texture coordinates are an affine image of its plane
 * within 10 texels of this map's texture: 2 when they are, 4 when they are
 * not, 1 when the face cannot be judged (too few corners, no plane, no
 * texture, an argument of another shape). The face is given as to
 * #draw_texture_face.
 */
VALUE korvu_uv_map_classify_face(VALUE self, VALUE positions, VALUE textures, VALUE images) {
  int answer = KorvuUVMap::kUnusable;
  int raised = 0;
  {
    Face face;
    bool readable = false;
    auto reads = [&] { readable = read_face(positions, textures, images, face); };
    raised = run_reads_protected(reads);
    if (!raised && readable) {
      const KorvuUVMap& map = map_of(self);
      try {
        answer = map.classify_face(face);
      } catch (...) {
        answer = KorvuUVMap::kUnusable;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return INT2NUM(answer);
}

/*
 * call-seq:
 *   begin_map_face_flatten -> map
 *
 * Starts an unfolding pass: clears the counters #end_map_face_flatten
 * prints.
 */
VALUE korvu_uv_map_begin_map_face_flatten(VALUE self) {
  changing_map_of(self).begin_map_face_flatten();
  return self;
}

/*
 * call-seq:
 *   end_map_face_flatten -> map
 *
 * Ends an unfolding pass and prints its four side counters on the standard
 * output.
 */
VALUE korvu_uv_map_end_map_face_flatten(VALUE self) {
  changing_map_of(self).end_map_face_flatten();
  return self;
}

/*
 * call-seq:
 *   map_face_flatten(positions, textures, images, normal, view) -> Array or nil
 *
 * Unfolds one face from its first edge whose corners have texture
 * coordinates, giving every other corner one. +positions+, +textures+ and +images+ describe one host face as three
 * parallel Arrays of loops (the outer loop first, then the holes), one entry
 * per corner: +positions+ holds <tt>[x, y, z]</tt> in model units,
 * +textures+ holds <tt>[u, v, 1]</tt> (an entry of another shape leaves the
 * corner's texture coordinate to be worked out) and +images+ holds
 * <tt>[s, t]</tt>. Both kinds of coordinate are fractions of the picture's
 * width and height, v and t running upwards. A face of more than 100,000
 * corners is refused.
 * +normal+ is the face's normal and +view+ the viewing direction, each
 * <tt>[x, y, z]</tt>.
 *
 * The texture coordinates of every corner, loop by loop, as
 * <tt>[[[u, v, 1], ...], ...]</tt>. nil when an argument has another shape
 * or is not finite, and when the face cannot be unfolded (no edge with known
 * coordinates, no third direction); the latter also prints
 * "Failed to map face".
 */
VALUE korvu_uv_map_map_face_flatten(VALUE self, VALUE positions, VALUE textures, VALUE images, VALUE normal,
                                    VALUE view) {
  // Refused before anything is read: a raise inside the block below would
  // skip the destructors of what was read.
  changing_map_of(self);
  VALUE answer = Qnil;
  int raised = 0;
  {
    Face face;
    Point3 n, v;
    bool readable = false, vectors = false;
    auto reads = [&] {
      vectors = read_strict_point(normal, n) && read_strict_point(view, v);
      readable = vectors && read_face(positions, textures, images, face);
    };
    raised = read_for_change(self, reads);
    bool mapped = false;
    if (!raised && readable) {
      KorvuUVMap& map = map_of(self);
      try {
        mapped = map.map_face_flatten(face, n, v);
      } catch (...) {
        mapped = false;
      }
      if (!mapped) std::cout << "Failed to map face" << std::endl;
    }
    if (mapped) {
      answer = rb_ary_new_capa(long(face.size()));
      for (const auto& loop : face) {
        VALUE coordinates = rb_ary_new_capa(long(loop.size()));
        for (const Corner& c : loop)
          rb_ary_push(coordinates, rb_ary_new_from_args(3, DBL2NUM(c.texture_coord.x), DBL2NUM(c.texture_coord.y),
                                                        DBL2NUM(1.0)));
        rb_ary_push(answer, coordinates);
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return answer;
}

/*
 * call-seq:
 *   build_flatten_transform(pairs, edges, width, height) -> true or false
 *
 * Fits the affine map that carries unfolded points into the texture square,
 * for faces unfolded with #map_face_flatten. Each pair is six numbers,
 * <tt>[fx, fy, fz, x, y, z]</tt>: the unfolded point, then the model point
 * it came from. Every pair is checked; the first 151 are kept. +edges+,
 * +width+ and +height+ are those of #build.
 *
 * true when fitted; false for a pair of another shape or not finite, fewer
 * than three pairs, points that coincide, and a width or height of 0,
 * negative or beyond 32 bits.
 */
VALUE korvu_uv_map_build_flatten_transform(VALUE self, VALUE pairs, VALUE edges, VALUE width, VALUE height) {
  // Refused before anything is read: a raise inside the block below would
  // skip the destructors of what was read.
  changing_map_of(self);
  bool built = false;
  int raised = 0;
  {
    KorvuUVMap::PointList world, flat;
    KorvuUVMap::EdgeList edge_list;
    bool readable = false;
    uint32_t w = 0, h = 0;
    auto reads = [&] {
      readable = RB_TYPE_P(pairs, T_ARRAY);
      // Every pair is checked; the first 151 are kept.
      for (long i = 0; readable && i < RARRAY_LEN(pairs); ++i) {
        double n[6];
        readable = read_exact_numbers(rb_ary_entry(pairs, i), 6, n);
        if (readable && !flat.full()) {
          flat.push_back(Point3(n[0], n[1], n[2]));
          world.push_back(Point3(n[3], n[4], n[5]));
        }
      }
      readable = readable && read_edges(edges, edge_list);
      // A size that is negative or beyond 32 bits is refused like one of 0.
      readable = read_count(width, w) && read_count(height, h) && readable;
    };
    raised = read_for_change(self, reads);
    if (!raised && readable) {
      KorvuUVMap& map = map_of(self);
      try {
        built = map.build_flatten_transform(world, flat, edge_list, w, h);
      } catch (...) {
        built = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return built ? Qtrue : Qfalse;
}


using Indices = std::vector<uint32_t>;

// Reads every element of list as a point (an array of exactly three finite
// numbers) into points; false at the first element of another shape.
// Answers the interpreter's jump state of a raise, 0 when none.
int read_points(VALUE list, std::vector<Point3>& points, bool& readable) {
  readable = RB_TYPE_P(list, T_ARRAY);
  if (!readable) return 0;
  auto reads = [&] { readable = read_strict_point_list(list, points); };
  const int state = run_reads_protected(reads);
  if (state) readable = false;
  return state > 0 ? state : 0;
}

VALUE make_index_list(const Indices& indices) {
  VALUE list = rb_ary_new_capa(long(indices.size()));
  for (uint32_t i : indices) rb_ary_push(list, UINT2NUM(i));
  return list;
}

// A selection module function: the points, then the selection, then the
// indices; nil when a point is malformed.
template <void (*Select)(const std::vector<KorvuUVMap::Vector3>&, Indices&)>
VALUE select_vertices(VALUE points_value) {
  Indices indices;
  bool readable = false;
  int raised = 0;
  {
    std::vector<Point3> points;
    raised = read_points(points_value, points, readable);
    if (!raised && readable) {
      try {
        Select(points, indices);
      } catch (...) {
        readable = false;
      }
    }
  }
  if (raised) rb_jump_tag(raised);
  if (!readable) return Qnil;
  return make_index_list(indices);
}

/*
 * call-seq:
 *   KorvuExt.select_best_uvmap_vertices(points) -> Array or nil
 *
 * The indices, ascending, of up to four corners of a polygon that span it
 * well; +points+ are <tt>[x, y, z]</tt>. nil when +points+ is not an Array
 * or a point is not an Array of three finite numbers.
 */
VALUE korvu_uv_map_select_best_vertices(VALUE, VALUE points) {
  return select_vertices<KorvuUVMap::select_best_vertices>(points);
}

/*
 * call-seq:
 *   KorvuExt.select_convex_hull_vertices(points) -> Array or nil
 *
 * Three indices, ascending: the two ends of the points' longest axis and the
 * point farthest from their line (an index may repeat when the points are
 * collinear). nil as for KorvuExt.select_best_uvmap_vertices.
 */
VALUE korvu_uv_map_select_convex_hull_vertices(VALUE, VALUE points) {
  return select_vertices<KorvuUVMap::select_convex_hull_vertices>(points);
}

// Pairs of corresponding points, alternating between list A and list B: the
// pairs of the three or four best-spread points of A, or of B when A is
// degenerate. Nil for an odd count: the last point would have no partner.
/*
 * call-seq:
 *   KorvuExt.select_best_texture_map(pairs) -> Array or nil
 *
 * +pairs+ alternate between a point of list A and its partner in list B,
 * each <tt>[x, y, z]</tt>. Answers the pairs, flattened the same way, of the
 * three or four best-spread points of A (of B when A is degenerate). nil for
 * an odd count, a point that is not an Array of three finite numbers, or
 * when fewer than three points can be chosen.
 */
VALUE korvu_uv_map_select_best_texture_map(VALUE, VALUE pairs) {
  std::vector<Point3> a, b;
  Indices indices;
  bool readable = false;
  int raised = 0;
  {
    std::vector<Point3> points;
    raised = read_points(pairs, points, readable);
    if (!raised && readable && points.size() % 2 == 0) {
      try {
        for (size_t i = 0; i < points.size(); ++i) (i % 2 ? b : a).push_back(points[i]);
        KorvuUVMap::select_best_vertices(a, indices);
        if (indices.size() < 3) KorvuUVMap::select_best_vertices(b, indices);
      } catch (...) {
        indices.clear();
      }
    }
  }
  if (raised) rb_jump_tag(raised);
  if (indices.size() != 3 && indices.size() != 4) return Qnil;
  VALUE result = rb_ary_new_capa(long(2 * indices.size()));
  for (uint32_t i : indices) {
    rb_ary_push(result, make_point(a[i]));
    rb_ary_push(result, make_point(b[i]));
  }
  return result;
}

double map_quality_of(VALUE points_value, uint32_t width, uint32_t height, int& raised) {
  std::vector<Point3> points;
  bool readable = false;
  raised = read_points(points_value, points, readable);
  if (raised || !readable || points.size() % 2 != 0) return 0.0;
  try {
    return KorvuUVMap::get_map_quality_ex(points, width, height);
  } catch (...) {
    return 0.0;
  }
}

/*
 * call-seq:
 *   KorvuExt.get_map_quality_ex(points, width, height) -> Float
 *
 * UVMap#get_map_quality for a texture of +width+ by +height+ texels, without
 * a map; 0.0 for a width or height that is negative or beyond 32 bits (NaN
 * and the infinities among them).
 */
VALUE korvu_uv_map_get_map_quality_ex(VALUE, VALUE points, VALUE width, VALUE height) {
  uint32_t w = 0, h = 0;
  if (!read_count(width, w) || !read_count(height, h)) return DBL2NUM(0.0);
  int raised = 0;
  const double quality = map_quality_of(points, w, h, raised);
  if (raised) rb_jump_tag(raised);
  return DBL2NUM(quality);
}

}  // namespace

/*
 * Document-class: KorvuExt::UVMap
 *
 * Texture coordinates for a group of host faces, and a texture painted for
 * them from a photograph or in material colours. Build the map first
 * (#build, #build_planar or #build_flatten_transform, after
 * #set_texture_side and #set_viewing_camera), then create the texture, load
 * the photograph, paint face by face and save the texture.
 *
 * Model coordinates are in model units; texture coordinates <tt>[u, v]</tt>
 * are fractions of the texture's width and height, v running upwards; image
 * coordinates <tt>[s, t]</tt> are fractions of the photograph's, t upwards.
 * The map reads at most 151 points and 151 face planes; the texture is at
 * most 32,767 texels a side. Arguments of another shape, or not finite, give
 * each method's failure answer; arguments that are not numbers where numbers
 * are asked raise TypeError. Frozen maps raise FrozenError from every change,
 * also when an argument's conversion (to_f, to_int) froze the map, and a
 * change while another thread's pass over the texture (create_texture,
 * clear_texture, draw_checkerboard, draw_background) runs raises
 * RuntimeError; either way the map is left as it was. +dup+ and +clone+
 * raise TypeError.
 */
void register_korvu_uv_map(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  const VALUE k = rb_define_class_under(module, "UVMap", rb_cObject);
  cKorvuUVMap = k;
  rb_gc_register_mark_object(cKorvuUVMap);
  WrappedUVMap::define(cKorvuUVMap);
  rb_define_method(k, "initialize", korvu_uv_map_init, 0);
  rb_define_method(k, "set_texture_side", korvu_uv_map_set_texture_side, 1);
  rb_define_method(k, "set_viewing_camera", korvu_uv_map_set_viewing_camera, 4);
  rb_define_method(k, "unset_viewing_camera", korvu_uv_map_unset_viewing_camera, 0);
  rb_define_method(k, "build", korvu_uv_map_build, 5);
  rb_define_method(k, "build_flatten_transform", korvu_uv_map_build_flatten_transform, 4);
  rb_define_method(k, "build_planar", korvu_uv_map_build_planar, 7);
  rb_define_method(k, "begin_map_face_flatten", korvu_uv_map_begin_map_face_flatten, 0);
  rb_define_method(k, "map_face_flatten", korvu_uv_map_map_face_flatten, 5);
  rb_define_method(k, "end_map_face_flatten", korvu_uv_map_end_map_face_flatten, 0);
  rb_define_method(k, "get_uv_coord", korvu_uv_map_get_uv_coord, 1);
  rb_define_method(k, "get_projection_frame", korvu_uv_map_get_projection_frame, 0);
  rb_define_method(k, "create_texture", korvu_uv_map_create_texture, 2);
  rb_define_method(k, "save_texture", korvu_uv_map_save_texture, 1);
  rb_define_method(k, "release_texture", korvu_uv_map_release_texture, 0);
  rb_define_method(k, "draw_line_map", korvu_uv_map_draw_line_map, 2);
  rb_define_method(k, "load_draw_texture_image", korvu_uv_map_load_draw_texture_image, 1);
  rb_define_method(k, "release_draw_texture_image", korvu_uv_map_release_draw_texture_image, 0);
  rb_define_method(k, "draw_texture_face", korvu_uv_map_draw_texture_face, 5);
  rb_define_method(k, "draw_texture_boundary", korvu_uv_map_draw_texture_boundary, 5);
  rb_define_method(k, "draw_material_face", korvu_uv_map_draw_material_face, 4);
  rb_define_method(k, "draw_material_boundary", korvu_uv_map_draw_material_boundary, 4);
  rb_define_method(k, "draw_checkerboard", korvu_uv_map_draw_checkerboard, 1);
  rb_define_method(k, "draw_background", korvu_uv_map_draw_background, 2);
  rb_define_method(k, "draw_orientation_markers", korvu_uv_map_draw_orientation_markers, 0);
  rb_define_method(k, "clear_texture", korvu_uv_map_clear_texture, 0);
  rb_define_method(k, "get_map_quality", korvu_uv_map_get_map_quality, 1);
  rb_define_method(k, "classify_face", korvu_uv_map_classify_face, 3);
  rb_define_module_function(module, "get_map_quality_ex", korvu_uv_map_get_map_quality_ex, 3);
  rb_define_module_function(module, "select_best_uvmap_vertices", korvu_uv_map_select_best_vertices, 1);
  rb_define_module_function(module, "select_convex_hull_vertices", korvu_uv_map_select_convex_hull_vertices, 1);
  rb_define_module_function(module, "select_best_texture_map", korvu_uv_map_select_best_texture_map, 1);
}

}  // namespace korvu_ext
