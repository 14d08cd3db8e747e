// VRML97 grouping, light and sensor node types. Members carry the VRML97
// field names and start with the VRML97 defaults. A children list is
// followed on its closing bracket's line by "#children", "#choice" or
// "#level"; grouping nodes own their children.
#pragma once

#include <cstdint>

#include "vesk/object_pointer.h"
#include "vesk/vrml/node.h"
#include "vesk/vrml/values.h"

namespace vesk {
namespace VRML {

// Describes the nodes that place, select, light and react to other parts of a VRML scene. Each
// type is a plain holder of public fields: the caller fills them, then write() formats them onto a
// UTF8OutputStream, and node_name() supplies the type's keyword. Grouping types hold Child lists,
// so a scene becomes a tree that is written from its root downwards. The base class sorts a type
// as sensor, light or general child, and Anchor and Collision count as sensors although they also
// group children. Nothing here checks field values, so ranges and matching list lengths are up to
// the caller.
class Anchor : public Sensor {
 public:
  const char* node_name() const override { return "Anchor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Child> children;
  VRMLString description;
  MultipleField<VRMLString> parameter;
  MultipleField<VRMLString> url;
  Point3D bboxCenter{0, 0, 0};
  // A size of -1 on each axis is the VRML97 mark for "no box given"; a viewer then works out the
  // bounds itself. A real box must enclose all children, or a viewer may cull visible geometry.
  Point3D bboxSize{-1, -1, -1};
};

class Billboard : public ChildNode {
 public:
  const char* node_name() const override { return "Billboard"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  // Children turn about this local axis to face the viewer. (0, 0, 0) is a special value that
  // aligns them with the screen instead.
  Point3D axisOfRotation{0, 1, 0};
  MultipleField<Child> children;
  Point3D bboxCenter{0, 0, 0};
  Point3D bboxSize{-1, -1, -1};
};

class Collision : public Sensor {
 public:
  const char* node_name() const override { return "Collision"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Child> children;
  Point3D bboxCenter{0, 0, 0};
  Point3D bboxSize{-1, -1, -1};
  // Stands in for the children in collision tests only and is not drawn, so a simple box can
  // replace detailed geometry.
  ObjectPointer<ChildNode> proxy;
};

class Group : public ChildNode {
 public:
  const char* node_name() const override { return "Group"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Child> children;
  Point3D bboxCenter{0, 0, 0};
  Point3D bboxSize{-1, -1, -1};
};

class Transform : public ChildNode {
 public:
  const char* node_name() const override { return "Transform"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Point3D center{0, 0, 0};
  MultipleField<Child> children;
  Rotation rotation;
  // A viewer scales first, then rotates, both about center, and translates last: with scale (2, 1,
  // 1) and translation (3, 0, 0), the point (1, 0, 0) lands at (5, 0, 0).
  Point3D scale{1, 1, 1};
  Rotation scaleOrientation;
  Point3D translation{0, 0, 0};
  Point3D bboxCenter{0, 0, 0};
  Point3D bboxSize{-1, -1, -1};
};

// Writes whichChoice before choice.
class Switch : public ChildNode {
 public:
  const char* node_name() const override { return "Switch"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Child> choice;
  // Zero-based index into choice; -1, or any index past the end, shows nothing.
  int32_t whichChoice = -1;
};

// Writes range, level, center.
class LOD : public ChildNode {
 public:
  const char* node_name() const override { return "LOD"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Child> level;
  Point3D center{0, 0, 0};
  // Ascending distances from center, one fewer than the levels: [10, 50] with three levels shows
  // the first below 10, the second up to 50 and the third beyond.
  MultipleField<float> range;
};

class Inline : public ChildNode {
 public:
  const char* node_name() const override { return "Inline"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<VRMLString> url;
  Point3D bboxCenter{0, 0, 0};
  Point3D bboxSize{-1, -1, -1};
};

class DirectionalLight : public Light {
 public:
  const char* node_name() const override { return "DirectionalLight"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float ambientIntensity = 0;
  RGBColorFloat color{1, 1, 1};
  Point3D direction{0, 0, -1};
  float intensity = 1;
  bool on = true;
};

class PointLight : public Light {
 public:
  const char* node_name() const override { return "PointLight"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float ambientIntensity = 0;
  // Constant, linear and quadratic factors of distance r; light is divided by max(1, a0 + a1*r +
  // a2*r*r). (1, 0, 0) means no fall-off, while (0, 0, 1) leaves a quarter at r = 2.
  Point3D attenuation{1, 0, 0};
  RGBColorFloat color{1, 1, 1};
  float intensity = 1;
  Point3D location{0, 0, 0};
  bool on = true;
  float radius = 100;
};

class SpotLight : public Light {
 public:
  const char* node_name() const override { return "SpotLight"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float ambientIntensity = 0;
  Point3D attenuation{1, 0, 0};
  // Radians, like cutOffAngle. This default (90 degrees) exceeds the cut-off (45 degrees), so the
  // whole cone has full intensity; the edge softens only when beamWidth is the smaller.
  float beamWidth = 1.570796f;
  RGBColorFloat color{1, 1, 1};
  float cutOffAngle = 0.785398f;
  Point3D direction{0, 0, -1};
  float intensity = 1;
  Point3D location{0, 0, 0};
  bool on = true;
  float radius = 100;
};

// Writes enabled directly after autoOffset.
class CylinderSensor : public Sensor {
 public:
  const char* node_name() const override { return "CylinderSensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  bool autoOffset = true;
  float diskAngle = 0.262f;
  bool enabled = true;
  // Below minAngle, which switches clamping off; a limit applies only once maxAngle is at least
  // minAngle.
  float maxAngle = -1;
  float minAngle = 0;
  float offset = 0;
};

// As a USE reference it ends with a line end of its own, which no other
// node type writes.
class PlaneSensor : public Sensor {
 public:
  const char* node_name() const override { return "PlaneSensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  bool autoOffset = true;
  bool enabled = true;
  // Each axis is clamped separately, and not at all while its maximum is below its minimum. Equal
  // values pin that axis, so a slider along x sets both y values to 0.
  Point2D maxPosition{-1, -1};
  Point2D minPosition{0, 0};
  Point3D offset{0, 0, 0};
};

class ProximitySensor : public Sensor {
 public:
  const char* node_name() const override { return "ProximitySensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Point3D center{0, 0, 0};
  // A zero size leaves an empty region, so the sensor never fires until all three extents are
  // positive.
  Point3D size{0, 0, 0};
  bool enabled = true;
};

class SphereSensor : public Sensor {
 public:
  const char* node_name() const override { return "SphereSensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  bool autoOffset = true;
  bool enabled = true;
  // Spelled out because this default turns about the y axis, whereas VRML97 rotations elsewhere
  // default to the z axis.
  Rotation offset{{0, 1, 0}, 0};
};

class TimeSensor : public Sensor {
 public:
  const char* node_name() const override { return "TimeSensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float cycleInterval = 1;
  bool enabled = true;
  bool loop = false;
  float startTime = 0;
  // Ignored while not later than startTime, so the default pair sets no stop.
  float stopTime = 0;
};

class TouchSensor : public Sensor {
 public:
  const char* node_name() const override { return "TouchSensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  bool enabled = true;
};

class VisibilitySensor : public Sensor {
 public:
  const char* node_name() const override { return "VisibilitySensor"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Point3D center{0, 0, 0};
  bool enabled = true;
  Point3D size{0, 0, 0};
};

}  // namespace VRML
}  // namespace vesk
