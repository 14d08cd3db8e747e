/*
 * Drives the start-up splash window without a real screen: clicks come from scripted answers, and
 * the tests read back what was drawn, logged and stored. Placement tests inspect the splash data
 * and drawing directly, others send clicks or elapsed time to a view, and the rest go through the
 * handle's create call. The picture loader and the preference store are shared by the whole
 * process, so the fixture and the tests must reset them around each use.
 */
#include "dialog_test_support.h"
#include "host/splash_window.h"

namespace {

// Ignores the path and only reports a size, so the made-up picture paths in these tests count as
// loadable.
bool picture_that_loads(const std::string&, SplashImage& image) {
  image.width = 512;
  image.height = 420;
  return true;
}

// The loader goes in after the base set-up and is put back to nullptr before the base tear-down,
// so the replacement does not leak into tests outside this fixture.
class Splash : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    set_splash_image_loader(picture_that_loads);
  }
  void TearDown() override {
    set_splash_image_loader(nullptr);
    DialogTest::TearDown();
  }

  MacSplashScreen open_view() {
    MacSplashScreen view;
    view.set_data(&handle_, make_splash_data("/pictures/splash.png"));
    view.set_is_modal(true);
    return view;
  }

  SplashScreen handle_;
};

}  // namespace

TEST_F(Splash, DataPlacesTheTickBoxAndLabel) {
  const std::unique_ptr<SplashData> d = make_splash_data("/pictures/splash.png");
  EXPECT_TRUE(d->tick);
  ASSERT_NE(d->image, nullptr);
  EXPECT_EQ(d->rect_x, 75);
  EXPECT_EQ(d->rect_y, 9);
  EXPECT_EQ(d->rect_width, 13);
  EXPECT_EQ(d->rect_height, 13);
  // The tick's corner points sit one unit inside the box: 75 + 1 = 76 on the left and 75 + 13 - 1
  // = 87 on the right, likewise 10 and 21 vertically.
  EXPECT_EQ(d->p0.x, 76);
  EXPECT_EQ(d->p0.y, 10);
  EXPECT_EQ(d->p2.x, 87);
  EXPECT_EQ(d->p2.y, 21);
  EXPECT_EQ(d->label, "Do not show this screen on start up");
  MacSplashScreen view;
  view.set_data(&handle_, make_splash_data("/pictures/splash.png"));
  const SplashDrawing drawing = view.draw_rect();
  EXPECT_EQ(drawing.lines.size(), 6u);  // four sides and, ticked, two diagonals
  EXPECT_EQ(drawing.label_origin.x, 93);
  EXPECT_EQ(drawing.label_origin.y, 8);
  EXPECT_EQ(drawing.font, "Arial");
  EXPECT_EQ(drawing.font_size, 11);
}

TEST_F(Splash, LabelFollowsTheStoredLanguage) {
  struct Case {
    const char* language;
    const char* label;
  };
  const Case cases[] = {
      {"tr", "Bu ekran\xc4\xb1 ba\xc5\x9flang\xc4\xb1\xc3\xa7ta g\xc3\xb6sterme"},
      {"en", "Do not show this screen on start up"},
      {"TR", "Do not show this screen on start up"},
  };
  for (const Case& c : cases) {
    // The language must be stored before the data is made, because the label is chosen at that
    // moment. The match is case-sensitive, so "TR" gets the English text.
    write_preference_text(preference::language, c.language);
    EXPECT_EQ(make_splash_data("x")->label, c.label) << c.language;
  }
}

TEST_F(Splash, AMissingPictureIsLoggedAndTheWindowStillOpens) {
  set_splash_image_loader(nullptr);  // the built-in reader, on a file that is not there
  // A click at the origin lies outside the tick box, which ends the modal window.
  use_script({"click 0 0"});
  SplashScreen handle;
  handle.create(plugin_ + "/no_such_picture.png", true);
  EXPECT_EQ(log_, std::vector<std::string>{"can not open image"});
  ASSERT_FALSE(shown("window").empty());
  EXPECT_NE(shown("window")[0].find("\timage=none\t"), std::string::npos);
  EXPECT_NE(shown("window")[0].find("\ttick=1\t"), std::string::npos);
}

TEST_F(Splash, ClicksOnTheBoxEdgesCountAsInside) {
  struct Case {
    double x, y;
    bool inside;
  };
  const Case cases[] = {{75, 9, true},      {88, 22, true},    {81.5, 15, true}, {74, 9, false},
                        {88.01, 15, false}, {80, 8.99, false}, {80, 23, false},  {300, 200, false}};
  for (const Case& c : cases) {
    // Each case needs a new view, since a click outside drops the data and closes the window.
    MacSplashScreen view = open_view();
    EXPECT_EQ(view.mouse_down(c.x, c.y), c.inside) << c.x << "," << c.y;
    EXPECT_EQ(view.data() != nullptr, c.inside);
    EXPECT_EQ(view.is_open(), c.inside);
  }
}

TEST_F(Splash, ATickBoxClickFlipsTheTickAndStoresIt) {
  MacSplashScreen view = open_view();
  EXPECT_TRUE(view.mouse_down(80, 15));
  EXPECT_FALSE(view.data()->tick);
  EXPECT_EQ(view.draw_rect().lines.size(), 4u);
  // The stored value is the opposite of the tick: unticked stores "1" to show the screen, ticked
  // stores "0".
  EXPECT_EQ(stored("show_splash_screen"), "1");
  EXPECT_TRUE(view.mouse_down(80, 15));
  EXPECT_TRUE(view.data()->tick);
  EXPECT_EQ(stored("show_splash_screen"), "0");
}

TEST_F(Splash, ScriptedClicksRunTheWindowUntilOneLandsOutside) {
  use_script({"click 80 15", "click 10 300", "click 80 15"});
  handle_.create("/pictures/splash.png", true);
  const std::vector<std::string> events = ui_->shown();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_NE(events[0].find("\ttick=1\t"), std::string::npos);
  EXPECT_EQ(events[1], "click\t80\t15");
  EXPECT_NE(events[2].find("\ttick=0\t"), std::string::npos);  // redrawn unticked
  EXPECT_EQ(events[3], "click\t10\t300");
  EXPECT_EQ(events[4], "window-end");
  // The click outside ended the window, so the third answer is never consumed and the tick was
  // flipped just once.
  EXPECT_EQ(ui_->answers_left(), 1u);
  EXPECT_EQ(stored("show_splash_screen"), "1");
}

TEST_F(Splash, TimerClosesTheWindowAfterThreeSeconds) {
  MacSplashScreen view = open_view();
  EXPECT_TRUE(view.wait(5.0));  // no timer scheduled: nothing happens
  view.create_timer();
  EXPECT_TRUE(view.wait(2.5));
  EXPECT_TRUE(view.is_open());
  // Time counts from create_timer, so the earlier 5.0 is ignored; 2.5 + 0.5 reaches exactly 3
  // seconds, which is already enough to close.
  EXPECT_FALSE(view.wait(0.5));
  EXPECT_FALSE(view.is_open());
  EXPECT_EQ(view.data(), nullptr);
}

TEST_F(Splash, WithoutShowOnlyASetSettingIsTurnedOff) {
  struct Case {
    const char* before;  // nullptr: nothing stored
    const char* after;
  };
  const Case cases[] = {{"1", "0"}, {"7", "0"}, {"0", "0"}, {nullptr, ""}, {"abc", "abc"}};
  for (const Case& c : cases) {
    // A new store per case keeps the "0" left by one case from standing in for the missing value
    // of the next.
    platform::set_preferences_store(std::make_unique<platform::MemoryPreferencesStore>());
    if (c.before) set_preferences_setting("show_splash_screen", c.before);
    handle_.create("/pictures/splash.png", false);
    EXPECT_EQ(stored("show_splash_screen"), c.after) << (c.before ? c.before : "(none)");
  }
  EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(Splash, HeadlessShowsNothingAndSaysSo) {
  use_headless();
  handle_.create("/pictures/splash.png", true);
  EXPECT_EQ(log_, std::vector<std::string>{"Can not show the splash window"});
}
