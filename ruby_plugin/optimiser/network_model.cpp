// The optimiser's records and members: construction, adding nodes, lines
// and faces, clearing them, the pending clear of the node table, the corner
// points of a node and the capture of the standard streams into a log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>

#include "optimiser/projected_curve_optimization.h"

ProjectedCurveOptimization::ProjectedCurveOptimization()
    : rng(static_cast<uint32_t>(std::time(nullptr))) {}

ProjectedCurveOptimization::~ProjectedCurveOptimization() {
  if (log_capture.is_captured()) release_outputs();
}

void ProjectedCurveOptimization::complete_pending_clear() {
  if (!vertices_cleared()) return;
  vertices_cleared = false;
  nodes.clear();
  node_order.clear();
  node_ids.clear();
  vertex_limit_exceeded = false;
}

LinePoint3D* ProjectedCurveOptimization::find_node(uint32_t id) {
  const auto it = node_ids.find(id);
  return it == node_ids.end() ? nullptr : &nodes[it->second];
}

LineBase3D* ProjectedCurveOptimization::find_line(uint32_t line_id) {
  const auto it = line_ids.find(line_id);
  return it == line_ids.end() ? nullptr : &lines[it->second];
}

bool ProjectedCurveOptimization::add_vertex(uint32_t id, const Point3& position, bool outside) {
  complete_pending_clear();
  if (LinePoint3D* known = find_node(id)) {
    if (outside) known->pending_fixed = true;
    return true;
  }
  if (nodes.size() >= kMaxNodes) {
    vertex_limit_exceeded = true;
    return false;
  }
  node_ids[id] = nodes.size();
  // A reused slot starts afresh: lines or faces that still name it keep a
  // valid address, but the node forgets them.
  LinePoint3D node;
  node.position = position;
  node.image_position = {0.0, 0.0};
  node.id = id;
  node.fixed = outside;
  nodes.push_back(node);
  return true;
}

bool ProjectedCurveOptimization::add_line(uint32_t line_id, uint32_t first_id, uint32_t second_id) {
  if (line_ids.count(line_id)) return true;
  LinePoint3D* first = find_node(first_id);
  LinePoint3D* second = find_node(second_id);
  if (!first || !second) return false;
  line_ids[line_id] = static_cast<uint32_t>(lines.size());
  lines.emplace_back();
  LineBase3D& line = lines.back();
  line.m_p0 = first;
  line.m_p1 = second;
  line.first_end();
  line.second_end();
  line.update_geometry();
  first->attach_line(&line);
  second->attach_line(&line);
  return true;
}

int ProjectedCurveOptimization::add_face(uint32_t face_id, uint32_t a, uint32_t b, uint32_t c) {
  if (face_ids.count(face_id)) return 2;
  LinePoint3D* corners[3] = {find_node(a), find_node(b), find_node(c)};
  if (!corners[0] || !corners[1] || !corners[2]) return 0;
  face_ids[face_id] = static_cast<uint32_t>(faces.size());
  faces.emplace_back();
  FaceBase3D& face = faces.back();
  face.id = face_id;
  for (int k = 0; k < 3; ++k) {
    face.corners[k] = corners[k];
    corners[k]->faces.insert(&face);
    if (corners[k]->fixed) face.outside = true;
  }
  return 1;
}

void ProjectedCurveOptimization::clear_lines() {
  // Nodes beyond the count may still be named by faces or lines, so every
  // slot forgets the lines, not only the live ones.
  for (uint32_t i = 0; i < kMaxNodes; ++i) nodes[i].lines.clear();
  lines.clear();
  line_ids.clear();
}

void ProjectedCurveOptimization::drop_faces_and_edges() {
  for (uint32_t i = 0; i < kMaxNodes; ++i) {
    nodes[i].faces.clear();
    nodes[i].edges.clear();
  }
  faces.clear();
  face_ids.clear();
  edges.clear();
  edge_keys.clear();
}

void ProjectedCurveOptimization::clear_faces() {
  drop_faces_and_edges();
  pass_run_count = 0;
}

void ProjectedCurveOptimization::obtain_corner_points(const LineBase3D& line, const LinePoint3D& node,
                                                      std::vector<Dual3DPoints>& ends,
                                                      std::vector<Dual3DPoints>& controls) {
  ends.clear();
  for (const LineBase3D* other : node.lines) {
    if (other == &line) continue;
    const LinePoint3D* p0 = other->first_end();
    const LinePoint3D* p1 = other->second_end();
    if (!p0 || !p1) continue;
    const bool near_first = p0 == &node;
    const LinePoint3D* near_end = near_first ? p0 : p1;
    const LinePoint3D* far_end = near_first ? p1 : p0;
    ends.push_back({near_end->position, far_end->position});
    if (!other->curve)
      controls.push_back({missing_point(), missing_point()});
    else if (near_first)
      controls.push_back({other->control1, other->control2});
    else
      controls.push_back({other->control2, other->control1});
  }
}

namespace {

// Opens the log without following a symbolic link at its last component and
// only when it is (or becomes) a regular file; then opens the stream on that
// very file. Leaves the stream failed otherwise.
void open_log(vesk::FileStream& stream, const std::string& path, bool append) {
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (!append) flags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    stream.setstate(std::ios_base::failbit);
    return;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out | std::ios_base::binary;
  if (append) mode |= std::ios_base::app;
  stream.clear();
  stream.open(self, mode);
  ::close(fd);
  if (!stream.is_open()) stream.setstate(std::ios_base::failbit);
}

// What was written before a change of target belongs where it was going.
void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
}

}  // namespace

void ProjectedCurveOptimization::capture_outputs(const std::string& path, bool append) {
  flush_standard_streams();
  log_capture.restore();
  vesk::FileStream& log = log_capture.streams[0];
  log.close();  // sets the fail bit when no log was open
  open_log(log, path, append);
  if (log.fail()) open_log(log, path, false);
  log_capture.capture();
}

void ProjectedCurveOptimization::release_outputs() {
  flush_standard_streams();
  log_capture.restore();
  log_capture.streams[0].close();  // sets the fail bit when no log was open
}
