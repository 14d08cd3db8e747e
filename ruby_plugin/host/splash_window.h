// The start-up splash: a borderless window with a picture and a tick box
// "Do not show this screen on start up". It runs modally until a click
// outside the box; a click inside the box flips the tick and stores the
// setting show_splash_screen ("0" ticked, "1" not).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_model.h"

// The handle the plug-in holds for the splash; it owns nothing.
class SplashScreen {
 public:
  // With show, shows the splash and returns when it has closed; without,
  // only turns a stored show_splash_screen that is set ("1") into "0".
  void create(const std::string& image_path, bool show);
  void show() {}
  void hide() {}
  void destroy() {}
};

// What a decoded splash picture tells the window: its size.
struct SplashImage {
  unsigned width = 0;
  unsigned height = 0;
};

struct SplashPoint {
  double x = 0.0;
  double y = 0.0;
};

// The window's data while it is open.
struct SplashData {
  static constexpr int DEFAULT_LEFT_MARGIN = 75;
  static constexpr int DEFAULT_FONT_HEIGHT = 13;
  static constexpr int DEFAULT_IMAGE_WIDTH = 512;
  static constexpr int DEFAULT_IMAGE_HEIGHT = 420;
  static const char* const show_splash_screen_key;  // "show_splash_screen"

  std::string image_path;
  std::unique_ptr<SplashImage> image;  // none when it could not be loaded
  // The tick box: x, y, width, height (origin lower left) and the corners of
  // the square drawn one unit inside it.
  double rect_x = 0.0, rect_y = 0.0, rect_width = 0.0, rect_height = 0.0;
  SplashPoint p0, p1, p2, p3;
  std::string label;
  bool tick = false;
};

// What the view draws: the picture scaled to the window, the box's sides
// (and its diagonals when ticked) with square caps, and the label.
struct SplashDrawing {
  bool has_image = false;
  std::vector<std::pair<SplashPoint, SplashPoint>> lines;
  std::string label;
  SplashPoint label_origin;
  std::string font = "Arial";
  double font_size = 11.0;
};

// The window's content view.
class MacSplashScreen : public platform::ModalWindowContent {
 public:
  MacSplashScreen() = default;  // no data, no handle, not modal

  void set_data(SplashScreen* handle, std::unique_ptr<SplashData> data);
  void set_is_modal(bool modal) { is_modal_ = modal; }

  SplashDrawing draw_rect() const;
  // A click at (x, y): inside the box (edges included) flips the tick,
  // stores the setting and keeps the window open (true); elsewhere it
  // clears the data and closes the window (false).
  bool mouse_down(double x, double y);
  void clear_data();

  // A one-shot timer of 3 seconds that closes the window (on_timer).
  void create_timer();
  void on_timer();

  const SplashData* data() const { return splash_data_.get(); }
  bool is_open() const { return open_; }

  // platform::ModalWindowContent
  std::vector<std::string> describe() const override;
  bool click(double x, double y) override { return mouse_down(x, y); }
  bool wait(double seconds) override;
  void dismiss() override;

 private:
  void close_window();

  bool is_modal_ = false;
  SplashScreen* splash_screen_ = nullptr;
  std::unique_ptr<SplashData> splash_data_;
  bool open_ = true;
  bool timer_scheduled_ = false;
  double timer_left_ = 0.0;
};

// Builds the data for image_path: the picture (or none, logged), the ticked
// box at (75, 9) of side 13 and its label in the stored language.
std::unique_ptr<SplashData> make_splash_data(const std::string& image_path);

// With show false adjusts the setting only; with show true runs the window
// and returns when it has closed.
void vkw_create_splash_screen(const std::string& image_path, bool show, SplashScreen* handle);

// Reads a picture file; false when it cannot be read or decoded.
using SplashImageLoader = bool (*)(const std::string& path, SplashImage& image);
// Replaces the picture reader (tests); nullptr restores the built-in one.
void set_splash_image_loader(SplashImageLoader loader);
