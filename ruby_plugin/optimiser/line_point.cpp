// The node move and the line geometry that follows it. Photo matching moves
// nodes through LinePoint3D::set as well, so the rule lives in one place.
#include <algorithm>

#include "optimiser/curve_network.h"
#include "vesk/assert.h"

namespace {

// The ends are reported under the names the plug-in's logs have always used.
void report_missing_end(const char* expression, int line) {
  ASSERT_AT(false, "ruby_plugin/Line3D", line, expression);
}

}  // namespace

// Written out by hand because the camera is held through a unique_ptr, which cannot be copied: the
// copy gets a camera of its own, or none. The line, face and edge pointers are copied as they are,
// so the lines of the copy still name the original as their end. A new field must be added here
// and in the assignment below.
LinePoint3D::LinePoint3D(const LinePoint3D& other)
    : position(other.position),
      normal(other.normal),
      lines(other.lines),
      faces(other.faces),
      fixed(other.fixed),
      pending_fixed(other.pending_fixed),
      locked_page_id(other.locked_page_id),
      id(other.id),
      camera(other.camera ? std::make_unique<OptImageCamera>(*other.camera) : nullptr),
      image_position(other.image_position),
      unknown_index(other.unknown_index),
      temporary_normal(other.temporary_normal),
      edges(other.edges) {}

LinePoint3D& LinePoint3D::operator=(const LinePoint3D& other) {
  if (this == &other) return *this;
  position = other.position;
  normal = other.normal;
  lines = other.lines;
  faces = other.faces;
  fixed = other.fixed;
  pending_fixed = other.pending_fixed;
  locked_page_id = other.locked_page_id;
  id = other.id;
  camera = other.camera ? std::make_unique<OptImageCamera>(*other.camera) : nullptr;
  image_position = other.image_position;
  unknown_index = other.unknown_index;
  temporary_normal = other.temporary_normal;
  edges = other.edges;
  return *this;
}

// The position must be stored first, since update_geometry reads it through the line's end
// pointers.
void LinePoint3D::set(const Point3& new_position) {
  position = new_position;
  for (LineBase3D* line : lines) {
    line->p0();
    line->p1();
    line->update_geometry();
  }
}

// A line whose two ends are the same node is attached twice by add_line but is listed once, so set
// updates it once per move.
void LinePoint3D::attach_line(LineBase3D* line) {
  if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
}

LinePoint3D* PointerLine3D::p0() const {
  if (!m_p0) report_missing_end("!m_p0.null()", 176);
  return m_p0;
}

LinePoint3D* PointerLine3D::p1() const {
  if (!m_p1) report_missing_end("!m_p1.null()", 177);
  return m_p1;
}

LinePoint3D* PointerLine3D::first_end() const {
  if (!m_p0) report_missing_end("!m_p0.null()", 170);
  return m_p0;
}

LinePoint3D* PointerLine3D::second_end() const {
  if (!m_p1) report_missing_end("!m_p1.null()", 171);
  return m_p1;
}

void LineBase3D::update_geometry() {
  if (!m_p0 || !m_p1) return;
  const Point3 a = m_p0->position;
  const Point3 chord = m_p1->position - a;
  length = vesk::norm(chord);
  // A straight line gets control points at its thirds: ends at 0 and 3 on an axis give 1 and 2. A
  // curve keeps its own control points and only its length follows the move.
  if (!curve) {
    control1 = a + chord / 3.0;
    control2 = a + 2.0 * chord / 3.0;
  }
  changed = true;
}

// The sign depends on the order of the ends. With ends (0,0,0) and (1,0,0) and the wing at
// (0,1,0), the result is (0,0,-1); swapping the ends turns it round. On false, n is left
// untouched.
bool PointerEdge3D::normal1(Point3& n) const {
  if (!wings[0] || !ends[0] || !ends[1]) return false;
  const Point3 a = ends[0]->position;
  const Point3 N = vesk::cross(wings[0]->position - a, ends[1]->position - a);
  n = N / vesk::norm(N);
  return true;
}
