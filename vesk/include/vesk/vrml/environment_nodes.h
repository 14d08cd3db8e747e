// VRML97 interpolator, sound and environment node types. Members carry the
// VRML97 field names and start with the VRML97 defaults; lists that the
// type writes only when they hold something are noted, and
// set_defaults_if_unset() fills them with the VRML97 defaults.
#pragma once

#include "vesk/object_pointer.h"
#include "vesk/vrml/node.h"
#include "vesk/vrml/values.h"

namespace vesk {
namespace VRML {

class ScalarInterpolator : public Interpolator {
 public:
  const char* node_name() const override { return "ScalarInterpolator"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<float> key;
  MultipleField<float> keyValue;
};

class ColorInterpolator : public Interpolator {
 public:
  const char* node_name() const override { return "ColorInterpolator"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<float> key;
  MultipleField<RGBColorFloat> keyValue;
};

class CoordinateInterpolator : public Interpolator {
 public:
  const char* node_name() const override { return "CoordinateInterpolator"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<float> key;
  MultipleField<Point3D> keyValue;
};

class NormalInterpolator : public Interpolator {
 public:
  const char* node_name() const override { return "NormalInterpolator"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<float> key;
  MultipleField<Point3D> keyValue;
};

class OrientationInterpolator : public Interpolator {
 public:
  const char* node_name() const override { return "OrientationInterpolator"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<float> key;
  MultipleField<Rotation> keyValue;
};

class PositionInterpolator : public Interpolator {
 public:
  const char* node_name() const override { return "PositionInterpolator"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<float> key;
  MultipleField<Point3D> keyValue;
};

class AudioClip : public Audio {
 public:
  const char* node_name() const override { return "AudioClip"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  VRMLString description;
  bool loop = false;
  float pitch = 1;
  float startTime = 0;
  float stopTime = 0;
  MultipleField<VRMLString> url;
};

// Owns its source; a source written in full is followed by "#source".
class Sound : public ChildNode {
 public:
  const char* node_name() const override { return "Sound"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Point3D direction{0, 0, 1};
  float intensity = 1;
  Point3D location{0, 0, 0};
  float maxBack = 10;
  float maxFront = 10;
  float minBack = 1;
  float minFront = 1;
  float priority = 0;
  ObjectPointer<Audio> source;
  bool spatialize = true;
};

// skyColor is written (first) only when not empty.
class Background : public ChildNode {
 public:
  const char* node_name() const override { return "Background"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  // An empty skyColor becomes black; the other lists stay.
  void set_defaults_if_unset();
  MultipleField<float> groundAngle;
  MultipleField<RGBColorFloat> groundColor;
  MultipleField<VRMLString> backUrl;
  MultipleField<VRMLString> bottomUrl;
  MultipleField<VRMLString> frontUrl;
  MultipleField<VRMLString> leftUrl;
  MultipleField<VRMLString> rightUrl;
  MultipleField<VRMLString> topUrl;
  MultipleField<float> skyAngle;
  MultipleField<RGBColorFloat> skyColor;
};

// fogType is written (first) only when not empty.
class Fog : public ChildNode {
 public:
  const char* node_name() const override { return "Fog"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  // An empty fogType becomes "LINEAR".
  void set_defaults_if_unset();
  RGBColorFloat color{1, 1, 1};
  VRMLString fogType;
  float visibilityRange = 0;
};

// avatarSize and type are written (first) only when not empty.
class NavigationInfo : public ChildNode {
 public:
  const char* node_name() const override { return "NavigationInfo"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  // An empty avatarSize becomes [0.25, 1.6, 0.75], an empty type
  // ["WALK", "ANY"]; everything else stays.
  void set_defaults_if_unset();
  MultipleField<float> avatarSize;
  bool headlight = true;
  float speed = 1;
  MultipleField<VRMLString> type;
  float visibilityLimit = 0;
};

class Viewpoint : public ChildNode {
 public:
  const char* node_name() const override { return "Viewpoint"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float fieldOfView = 0.785398f;
  bool jump = true;
  Rotation orientation;
  Point3D position{0, 0, 10};
  VRMLString description;
};

// A viewpoint at (0, 0, distance) looking down the z axis at the origin,
// jumped to when chosen: the fixed views our scene files open with.
Viewpoint axis_viewpoint(float field_of_view, float distance, const char* description);

class WorldInfo : public ChildNode {
 public:
  const char* node_name() const override { return "WorldInfo"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<VRMLString> info;
  VRMLString title;
};

}  // namespace VRML
}  // namespace vesk
