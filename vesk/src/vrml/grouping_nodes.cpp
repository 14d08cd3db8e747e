// Writers of the grouping, light and sensor nodes.
#include "vesk/vrml/grouping_nodes.h"

#include "field_lines.h"

namespace vesk {
namespace VRML {

namespace {

// Writes nodes that hold other nodes, together with lights and sensors, by passing each member to
// the field-line helpers between Node::open and Node::close. When open prints a USE reference it
// returns false and the body is skipped. Lists of children go through children_line, whose list
// operator calls write on every child that is present, so a whole scene tree unfolds by recursion
// with the indentation kept in the stream. The list is followed by a comment naming its field, as
// in ]#children or, for an empty list, []#children; the line end must come right after, or the
// comment would swallow the next field.
void children_line(UTF8OutputStream& out, const char* field, const MultipleField<Child>& children) {
  lines::name(out, field) << children << "#" << field << '\n';
}

}  // namespace

UTF8OutputStream& Anchor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  children_line(out, "children", children);
  lines::value(out, "description", description);
  lines::value(out, "parameter", parameter);
  lines::value(out, "url", url);
  lines::value(out, "bboxCenter", bboxCenter);
  lines::value(out, "bboxSize", bboxSize);
  return close(out);
}

UTF8OutputStream& Billboard::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  // An axis of 0 0 0 is a legal value that VRML97 reads as "face the viewer fully", so it is
  // printed like any other.
  lines::value(out, "axisOfRotation", axisOfRotation);
  children_line(out, "children", children);
  lines::value(out, "bboxCenter", bboxCenter);
  lines::value(out, "bboxSize", bboxSize);
  return close(out);
}

UTF8OutputStream& Collision::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  children_line(out, "children", children);
  lines::value(out, "bboxCenter", bboxCenter);
  lines::value(out, "bboxSize", bboxSize);
  // The proxy is the one child here that goes without a trailing comment; an empty holder prints
  // proxy NULL.
  lines::child(out, "proxy", proxy, false);
  return close(out);
}

UTF8OutputStream& Group::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  children_line(out, "children", children);
  lines::value(out, "bboxCenter", bboxCenter);
  lines::value(out, "bboxSize", bboxSize);
  return close(out);
}

// The lines follow a fixed order that says nothing about how the parts combine. A VRML97 reader
// applies scale first, then rotation, then translation, whatever order the fields come in.
UTF8OutputStream& Transform::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "center", center);
  children_line(out, "children", children);
  lines::value(out, "rotation", rotation);
  lines::value(out, "scale", scale);
  lines::value(out, "scaleOrientation", scaleOrientation);
  lines::value(out, "translation", translation);
  lines::value(out, "bboxCenter", bboxCenter);
  lines::value(out, "bboxSize", bboxSize);
  return close(out);
}

UTF8OutputStream& Switch::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  // Signed on purpose, as -1 selects no child in VRML97. Other values count from 0 and match the
  // numbers in the list's item comments: whichChoice 1 shows the entry marked #item 1.
  lines::integer(out, "whichChoice", whichChoice);
  children_line(out, "choice", choice);
  return close(out);
}

UTF8OutputStream& LOD::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  // Distances and levels are not checked against each other. VRML97 wants one more level than
  // distances, so ranges of 10 and 50 go with 3 levels; an empty range leaves the choice to the
  // browser.
  lines::value(out, "range", range);
  children_line(out, "level", level);
  lines::value(out, "center", center);
  return close(out);
}

UTF8OutputStream& Inline::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "url", url);
  lines::value(out, "bboxCenter", bboxCenter);
  lines::value(out, "bboxSize", bboxSize);
  return close(out);
}

// This light has no location or radius to print, since in VRML97 its rays are parallel and reach
// everything in the same group.
UTF8OutputStream& DirectionalLight::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "ambientIntensity", ambientIntensity);
  lines::value(out, "color", color);
  lines::value(out, "direction", direction);
  lines::number(out, "intensity", intensity);
  lines::flag(out, "on", on);
  return close(out);
}

UTF8OutputStream& PointLight::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "ambientIntensity", ambientIntensity);
  // Three coefficients for the constant, linear and squared distance terms: 1 0 0 means no
  // fall-off within the radius.
  lines::value(out, "attenuation", attenuation);
  lines::value(out, "color", color);
  lines::number(out, "intensity", intensity);
  lines::value(out, "location", location);
  lines::flag(out, "on", on);
  lines::number(out, "radius", radius);
  return close(out);
}

// Joins the position, radius and attenuation of a PointLight with a direction and two angles. The
// angles are printed as held, so they must already be in radians.
UTF8OutputStream& SpotLight::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "ambientIntensity", ambientIntensity);
  lines::value(out, "attenuation", attenuation);
  lines::number(out, "beamWidth", beamWidth);
  lines::value(out, "color", color);
  lines::number(out, "cutOffAngle", cutOffAngle);
  lines::value(out, "direction", direction);
  lines::number(out, "intensity", intensity);
  lines::value(out, "location", location);
  lines::flag(out, "on", on);
  lines::number(out, "radius", radius);
  return close(out);
}

UTF8OutputStream& CylinderSensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::flag(out, "autoOffset", autoOffset);
  lines::flag(out, "enabled", enabled);
  lines::number(out, "diskAngle", diskAngle);
  // A minAngle above maxAngle is valid and means that the turn is not limited, so the pair must
  // not be swapped or clamped here.
  lines::number(out, "maxAngle", maxAngle);
  lines::number(out, "minAngle", minAngle);
  // The offset is one angle here and goes through lines::number; in PlaneSensor and SphereSensor
  // it is a compound value printed by its own operator.
  lines::number(out, "offset", offset);
  return close(out);
}

UTF8OutputStream& PlaneSensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out << '\n';
  lines::flag(out, "autoOffset", autoOffset);
  lines::flag(out, "enabled", enabled);
  // As with the cylinder's angles, a maximum below the minimum frees that axis from clamping and
  // is written unchanged.
  lines::value(out, "maxPosition", maxPosition);
  lines::value(out, "minPosition", minPosition);
  lines::value(out, "offset", offset);
  return close(out);
}

UTF8OutputStream& ProximitySensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "center", center);
  lines::value(out, "size", size);
  lines::flag(out, "enabled", enabled);
  return close(out);
}

UTF8OutputStream& SphereSensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::flag(out, "autoOffset", autoOffset);
  lines::flag(out, "enabled", enabled);
  lines::value(out, "offset", offset);
  return close(out);
}

UTF8OutputStream& TimeSensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "cycleInterval", cycleInterval);
  lines::flag(out, "enabled", enabled);
  lines::flag(out, "loop", loop);
  lines::number(out, "startTime", startTime);
  // With loop set and a stopTime not later than startTime, a VRML97 timer keeps running, so equal
  // times are meaningful values.
  lines::number(out, "stopTime", stopTime);
  return close(out);
}

UTF8OutputStream& TouchSensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::flag(out, "enabled", enabled);
  return close(out);
}

// Same three members as ProximitySensor in another line order, which has no effect on readers.
UTF8OutputStream& VisibilitySensor::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "center", center);
  lines::flag(out, "enabled", enabled);
  lines::value(out, "size", size);
  return close(out);
}

}  // namespace VRML
}  // namespace vesk
