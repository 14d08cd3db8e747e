/*
 * Compares the exact text that node_text gives for background, fog, navigation, interpolator,
 * sound and viewpoint nodes. Most tests print a fresh node first and then again after fields are
 * set or set_defaults_if_unset has run, which shows the fields that are left out while empty.
 * Field order, blanks and line ends all count, so any change to the writer's layout shows up here.
 */
#include "vesk/vrml/environment_nodes.h"

#include <gtest/gtest.h>

#include <string>

#include "vrml_text.h"

using namespace vesk;
using namespace vesk::VRML;

TEST(VrmlEnvironmentNodes, NavigationInfoWithItsDefaults) {
  NavigationInfo info;
  // The two list fields are missing here because they are empty; the scalar fields are written
  // regardless.
  EXPECT_EQ(node_text(info), "NavigationInfo {\n  headlight TRUE\n  speed 1\n  visibilityLimit 0\n}");
  info.set_defaults_if_unset();
  // The second call must find the lists filled and add nothing, or the entries would appear twice.
  info.set_defaults_if_unset();
  EXPECT_EQ(node_text(info),
            "NavigationInfo {\n"
            "  avatarSize [0.25, 1.6, 0.75]\n"
            "  type [\"WALK\", \"ANY\"]\n"
            "  headlight TRUE\n"
            "  speed 1\n"
            "  visibilityLimit 0\n"
            "}");
  NavigationInfo examine;
  examine.type = {"EXAMINE"};
  examine.set_defaults_if_unset();
  // A list that already holds something is kept as it is, not topped up with the two default
  // entries.
  EXPECT_EQ(examine.type.size(), 1u);
}

TEST(VrmlEnvironmentNodes, BackgroundAndFogOptionalFirstLines) {
  Background background;
  // These lists are written even when empty. Only skyColor is left out while unset, and it goes in
  // front of them.
  const std::string always =
      "  groundAngle []\n  groundColor []\n  backUrl []\n  bottomUrl []\n  frontUrl []\n"
      "  leftUrl []\n  rightUrl []\n  topUrl []\n  skyAngle []\n";
  EXPECT_EQ(node_text(background), "Background {\n" + always + "}");
  background.set_defaults_if_unset();
  EXPECT_EQ(node_text(background), "Background {\n  skyColor [0 0 0]\n" + always + "}");

  Fog fog;
  EXPECT_EQ(node_text(fog), "Fog {\n  color 1 1 1\n  visibilityRange 0\n}");
  fog.set_defaults_if_unset();
  EXPECT_EQ(node_text(fog), "Fog {\n  fogType \"LINEAR\"\n  color 1 1 1\n  visibilityRange 0\n}");
  // A value set beforehand must survive the call that fills in defaults.
  fog.fogType = kFogExponential;
  fog.set_defaults_if_unset();
  EXPECT_EQ(fog.fogType, "EXPONENTIAL");
}

TEST(VrmlEnvironmentNodes, InterpolatorsWriteKeyAndKeyValue) {
  EXPECT_EQ(node_text(ScalarInterpolator()), "ScalarInterpolator {\n  key []\n  keyValue []\n}");
  OrientationInterpolator turn;
  turn.key = {0, 1};
  // Each value is an axis followed by an angle, so one entry prints as four numbers without inner
  // commas.
  turn.keyValue = {{{0, 1, 0}, 0}, {{0, 1, 0}, 3.14159f}};
  EXPECT_EQ(node_text(turn), "OrientationInterpolator {\n  key [0, 1]\n  keyValue [0 1 0 0, 0 1 0 3.14159]\n}");
  ColorInterpolator fade;
  // The writer does not compare the two lists: one value without a key is still written.
  fade.keyValue = {{1, 0, 0}};
  EXPECT_EQ(node_text(fade), "ColorInterpolator {\n  key []\n  keyValue [1 0 0]\n}");
  PositionInterpolator move;
  move.keyValue = {{1, 2, 3}};
  EXPECT_EQ(node_text(move), "PositionInterpolator {\n  key []\n  keyValue [1 2 3]\n}");
}

TEST(VrmlEnvironmentNodes, SoundAndItsSource) {
  Sound sound;
  // The returned reference is to the node held by source, so later changes through clip show in
  // the sound's text.
  AudioClip& clip = sound.source.initialize_child<AudioClip>();
  clip.url = {"bell.wav"};
  EXPECT_EQ(node_text(sound),
            "Sound {\n"
            "  direction 0 0 1\n"
            "  intensity 1\n"
            "  location 0 0 0\n"
            "  maxBack 10\n"
            "  maxFront 10\n"
            "  minBack 1\n"
            "  minFront 1\n"
            "  priority 0\n"
            "  source AudioClip {\n"
            "    description \"\"\n"
            "    loop FALSE\n"
            "    pitch 1\n"
            "    startTime 0\n"
            "    stopTime 0\n"
            "    url [\"bell.wav\"]\n"
            "  }#source\n"
            "  spatialize TRUE\n"
            "}");
  // A use_name replaces the whole body with a reference, and the #source comment after the closing
  // brace goes with it.
  clip.use_name = "Bell";
  EXPECT_NE(node_text(sound).find("  source USE Bell\n  spatialize"), std::string::npos);
  // An empty pointer is written as NULL. The clip reference must not be used from here on.
  sound.source = ObjectPointer<Audio>();
  EXPECT_NE(node_text(sound).find("  source NULL\n"), std::string::npos);
}

TEST(VrmlEnvironmentNodes, ViewpointAndWorldInfo) {
  Viewpoint view;
  view.orientation = {{1, 0, 0}, -0.5f};
  view.description = "side";
  // The untouched fieldOfView is a quarter of pi, shown with six significant digits.
  EXPECT_EQ(node_text(view),
            "Viewpoint {\n  fieldOfView 0.785398\n  jump TRUE\n  orientation 1 0 0 -0.5\n"
            "  position 0 0 10\n  description \"side\"\n}");
  WorldInfo info;
  info.info = {"made here"};
  info.title = "Scene";
  EXPECT_EQ(node_text(info), "WorldInfo {\n  info [\"made here\"]\n  title \"Scene\"\n}");
}
