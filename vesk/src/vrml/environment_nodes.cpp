// Writers of the interpolator, sound and environment nodes.
#include "vesk/vrml/environment_nodes.h"

#include "field_lines.h"

namespace vesk {
namespace VRML {

// Turns the members of animation, sound and world-setting nodes into VRML97 text, one field to a
// line. Each write starts with Node::open, which either prints a USE reference and returns false,
// so that no body follows, or prints the heading and raises the indentation; Node::close lowers it
// again. Background, Fog and NavigationInfo leave out certain members when they are empty, so the
// reader falls back on its own default. Their set_defaults_if_unset fills those same members, but
// write does not call it: a caller who wants the defaults spelled out must call it first.
UTF8OutputStream& ScalarInterpolator::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "key", key);
  lines::value(out, "keyValue", keyValue);
  return close(out);
}

UTF8OutputStream& ColorInterpolator::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "key", key);
  lines::value(out, "keyValue", keyValue);
  return close(out);
}

// Lengths are not compared here, so the caller keeps key and keyValue in step. VRML97 gives each
// key an equal block of points: 2 keys with 8 points mean 4 points per key.
UTF8OutputStream& CoordinateInterpolator::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "key", key);
  lines::value(out, "keyValue", keyValue);
  return close(out);
}

UTF8OutputStream& NormalInterpolator::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "key", key);
  lines::value(out, "keyValue", keyValue);
  return close(out);
}

UTF8OutputStream& OrientationInterpolator::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "key", key);
  lines::value(out, "keyValue", keyValue);
  return close(out);
}

UTF8OutputStream& PositionInterpolator::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "key", key);
  lines::value(out, "keyValue", keyValue);
  return close(out);
}

UTF8OutputStream& AudioClip::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "description", description);
  lines::flag(out, "loop", loop);
  lines::number(out, "pitch", pitch);
  // Both times are printed as they stand. VRML97 ignores a stopTime that is not later than
  // startTime, so such a pair is a valid way to say "no stop".
  lines::number(out, "startTime", startTime);
  lines::number(out, "stopTime", stopTime);
  lines::value(out, "url", url);
  return close(out);
}

UTF8OutputStream& Sound::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "direction", direction);
  lines::number(out, "intensity", intensity);
  lines::value(out, "location", location);
  lines::number(out, "maxBack", maxBack);
  lines::number(out, "maxFront", maxFront);
  lines::number(out, "minBack", minBack);
  lines::number(out, "minFront", minFront);
  lines::number(out, "priority", priority);
  // The child's own write runs at the current indentation, so its fields stand one step deeper
  // than this line and its closing brace comes back level with it.
  lines::child(out, "source", source, true);
  lines::flag(out, "spatialize", spatialize);
  return close(out);
}

UTF8OutputStream& Background::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  // Only the sky colour is dropped when empty; the lists below are printed whatever they hold, an
  // empty one as [].
  if (!skyColor.empty()) lines::value(out, "skyColor", skyColor);
  lines::value(out, "groundAngle", groundAngle);
  lines::value(out, "groundColor", groundColor);
  lines::value(out, "backUrl", backUrl);
  lines::value(out, "bottomUrl", bottomUrl);
  lines::value(out, "frontUrl", frontUrl);
  lines::value(out, "leftUrl", leftUrl);
  lines::value(out, "rightUrl", rightUrl);
  lines::value(out, "topUrl", topUrl);
  lines::value(out, "skyAngle", skyAngle);
  return close(out);
}

void Background::set_defaults_if_unset() {
  // One black entry, printed as skyColor [0 0 0]. A list that already has entries is left alone,
  // so a second call changes nothing.
  if (skyColor.empty()) skyColor = {RGBColorFloat{0, 0, 0}};
}

UTF8OutputStream& Fog::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  if (!fogType.empty()) lines::value(out, "fogType", fogType);
  lines::value(out, "color", color);
  lines::number(out, "visibilityRange", visibilityRange);
  return close(out);
}

void Fog::set_defaults_if_unset() {
  if (fogType.empty()) fogType = kFogLinear;
}

UTF8OutputStream& NavigationInfo::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  if (!avatarSize.empty()) lines::value(out, "avatarSize", avatarSize);
  if (!type.empty()) lines::value(out, "type", type);
  lines::flag(out, "headlight", headlight);
  lines::number(out, "speed", speed);
  lines::number(out, "visibilityLimit", visibilityLimit);
  return close(out);
}

void NavigationInfo::set_defaults_if_unset() {
  // The order carries the meaning: in VRML97 these are collision distance, eye height and the
  // highest step that can be climbed.
  if (avatarSize.empty()) avatarSize = {0.25f, 1.6f, 0.75f};
  // Browsers take the first type they support, so WALK must stay ahead of ANY.
  if (type.empty()) type = {kNavigationWalk, kNavigationAny};
}

UTF8OutputStream& Viewpoint::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "fieldOfView", fieldOfView);
  lines::flag(out, "jump", jump);
  lines::value(out, "orientation", orientation);
  lines::value(out, "position", position);
  lines::value(out, "description", description);
  return close(out);
}

// Places the viewer on the z axis with a rotation of 0, which in VRML97 means looking along
// negative z. A distance of 10 gives position 0 0 10 and orientation 0 0 1 0, so the origin lies
// straight ahead.
Viewpoint axis_viewpoint(float field_of_view, float distance, const char* description) {
  Viewpoint view;
  view.fieldOfView = field_of_view;
  view.jump = true;
  view.orientation = Rotation{{0, 0, 1}, 0};
  view.position = Point3D{0, 0, distance};
  view.description = description;
  return view;
}

UTF8OutputStream& WorldInfo::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "info", info);
  lines::value(out, "title", title);
  return close(out);
}

}  // namespace VRML
}  // namespace vesk
