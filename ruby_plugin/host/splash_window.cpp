/*
 * Shows the start-up picture with its tick box in a modal window, or only adjusts the stored
 * setting when no display is wanted. vkw_create_splash_screen builds a SplashData, gives it to a
 * view on its own stack and runs that view modally; clicks, waiting time and dismissal arrive
 * through the view's overrides. Drawing and describe work from that same data, whose tick
 * mouse_down flips. A click outside the box, a dismissal and the timer each drop the data and mark
 * the view closed.
 */
#include "host/splash_window.h"

#include <cstdlib>

#include "host/alerts.h"
#include "host/preferences.h"
#include "platform/window_system.h"
#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/png_reader.h"
#include "vesk/file_streams.h"

const char* const SplashData::show_splash_screen_key = "show_splash_screen";

namespace {

// Nothing here puts pixels on a screen, so a picture counts as loaded once
// its header has been read and accepted: PNG or JPEG.
bool read_picture_header(const std::string& path, SplashImage& image) {
  vesk::VKImageInfo info;
  {
    // The inner scope ends this stream before the JPEG attempt, which opens its own and so starts
    // at the first byte.
    vesk::FileInputStream input(path);
    if (!input.is_open()) return false;
    vesk::PNG::PNGFileReader png;
    const bool ok = png.begin(input, info, true);
    png.end(true);
    if (ok && info.width > 0 && info.height > 0) {
      image.width = info.width;
      image.height = info.height;
      return true;
    }
  }
  vesk::FileInputStream input(path);
  if (!input.is_open()) return false;
  vesk::JPEGDecoder jpeg;
  jpeg.set_input_stream(input);
  // Wipes what the PNG attempt may have left, so the size test below sees only what the JPEG
  // header gave.
  info = vesk::VKImageInfo();
  if (!jpeg.read_header_only(info) || info.width == 0 || info.height == 0) return false;
  image.width = info.width;
  image.height = info.height;
  return true;
}

// The static is set up on first use, so a loader can be installed before any picture is read.
SplashImageLoader& image_loader() {
  static SplashImageLoader loader = read_picture_header;
  return loader;
}

std::string format_coordinate(double v) { return platform::DialogModel::format_number(v); }

}  // namespace

void set_splash_image_loader(SplashImageLoader loader) {
  image_loader() = loader ? loader : read_picture_header;
}

void SplashScreen::create(const std::string& image_path, bool show) {
  vkw_create_splash_screen(image_path, show, this);
}

// A picture that fails to load is only logged; image stays empty and the box and label are still
// built.
std::unique_ptr<SplashData> make_splash_data(const std::string& image_path) {
  auto data = std::make_unique<SplashData>();
  data->image_path = image_path;
  auto image = std::make_unique<SplashImage>();
  if (image_loader()(image_path, *image))
    data->image = std::move(image);
  else
    VKNSLog("can not open image");

  // The box opens ticked whatever is stored, and nothing is written until a click: the first one
  // unticks it and stores "1".
  data->tick = true;
  const double x = SplashData::DEFAULT_LEFT_MARGIN;
  const double y = SplashData::DEFAULT_FONT_HEIGHT - 4;
  const double w = SplashData::DEFAULT_FONT_HEIGHT;
  const double h = SplashData::DEFAULT_FONT_HEIGHT;
  data->rect_x = x;
  data->rect_y = y;
  data->rect_width = w;
  data->rect_height = h;
  // The corners run counter-clockwise from the lower left. The box at (75, 9) with side 13 gives
  // (76, 10), (87, 10), (87, 21) and (76, 21).
  data->p0 = {x + 1, y + 1};
  data->p1 = {x + w - 1, y + 1};
  data->p2 = {x + w - 1, y + h - 1};
  data->p3 = {x + 1, y + h - 1};
  // The escapes are UTF-8 bytes. A hex escape also takes in any hex digits that follow it, so a
  // new text with a letter from a to f right after one needs the literal split there.
  data->label = read_preference_text(preference::language) == "tr"
                    ? "Bu ekran\xc4\xb1 ba\xc5\x9flang\xc4\xb1\xc3\xa7ta g\xc3\xb6sterme"
                    : "Do not show this screen on start up";
  return data;
}

void MacSplashScreen::set_data(SplashScreen* handle, std::unique_ptr<SplashData> data) {
  splash_screen_ = handle;
  splash_data_ = std::move(data);
}

// Gives four lines for the empty box and six when ticked; without data the drawing has none.
SplashDrawing MacSplashScreen::draw_rect() const {
  SplashDrawing drawing;
  const SplashData* d = splash_data_.get();
  if (!d) return drawing;
  drawing.has_image = d->image != nullptr;
  drawing.lines = {{d->p0, d->p1}, {d->p1, d->p2}, {d->p2, d->p3}, {d->p3, d->p0}};
  if (d->tick) {
    drawing.lines.push_back({d->p0, d->p2});
    drawing.lines.push_back({d->p1, d->p3});
  }
  drawing.label = d->label;
  // With p1 at (87, 10) the label starts at (93, 8).
  drawing.label_origin = {d->p1.x + 6, d->p1.y - 2};
  return drawing;
}

bool MacSplashScreen::mouse_down(double x, double y) {
  SplashData* d = splash_data_.get();
  // The hit test uses the outer box, x from 75 to 88 and y from 9 to 22, not the smaller square
  // that is drawn. Without data any click closes the window.
  if (d && x >= d->rect_x && x <= d->rect_x + d->rect_width && y >= d->rect_y &&
      y <= d->rect_y + d->rect_height) {
    // The box follows the click, and the stored setting follows the box.
    d->tick = !d->tick;
    // A tick means "do not show", so ticked stores "0". The box keeps its new state even if the
    // store refuses the write.
    set_preferences_setting(SplashData::show_splash_screen_key, d->tick ? "0" : "1");
    return true;  // the window system redraws the box
  }
  // Frees what d points at, so d must not be used after this.
  clear_data();
  close_window();
  return false;
}

void MacSplashScreen::clear_data() {
  splash_data_.reset();
  // The handle belongs to the plug-in's call: it is only forgotten here.
  splash_screen_ = nullptr;
}

void MacSplashScreen::close_window() {
  // Modal: the loop stops with code 0 and its caller closes the window;
  // otherwise the window closes itself. Either way it is gone.
  open_ = false;
  // Stops the countdown along with the window, so no later wait can fire it.
  timer_scheduled_ = false;
}

void MacSplashScreen::create_timer() {
  timer_scheduled_ = true;
  // Calling this again restarts the countdown from 3 seconds.
  timer_left_ = 3.0;
}

void MacSplashScreen::on_timer() {
  clear_data();
  close_window();
}

// Time passes only through this call. After create_timer, wait(2) leaves 1 second and returns
// true; wait(1) then reaches 0, closes the window and returns false.
bool MacSplashScreen::wait(double seconds) {
  if (!open_) return false;
  if (timer_scheduled_ && seconds > 0) {
    timer_left_ -= seconds;
    if (timer_left_ <= 0) {
      timer_scheduled_ = false;
      on_timer();
    }
  }
  return open_;
}

void MacSplashScreen::dismiss() {
  clear_data();
  close_window();
}

// draw_rect accepts missing data, so calling it before the check on d is harmless.
std::vector<std::string> MacSplashScreen::describe() const {
  const SplashDrawing drawing = draw_rect();
  const SplashData* d = splash_data_.get();
  if (!d) return {"splash", "empty"};
  return {"splash",
          "image=" + (d->image ? d->image_path : std::string("none")),
          "box=" + format_coordinate(d->rect_x) + "," + format_coordinate(d->rect_y) + "," +
              format_coordinate(d->rect_width) + "," + format_coordinate(d->rect_height),
          std::string("tick=") + (d->tick ? "1" : "0"),
          "lines=" + std::to_string(drawing.lines.size()),
          "label=" + drawing.label,
          "label_at=" + format_coordinate(drawing.label_origin.x) + "," +
              format_coordinate(drawing.label_origin.y),
          "font=" + drawing.font + " " + format_coordinate(drawing.font_size)};
}

void vkw_create_splash_screen(const std::string& image_path, bool show, SplashScreen* handle) {
  if (!show) {
    // Writes only when a nonzero number is stored: "1" becomes "0", while a missing value, "0" or
    // text without a number is left as it is.
    std::string stored;
    if (get_preferences_setting(SplashData::show_splash_screen_key, stored) &&
        std::strtol(stored.c_str(), nullptr, 10) != 0)
      set_preferences_setting(SplashData::show_splash_screen_key, "0");
    return;
  }
  // The view lives on this stack frame, so the window system must be finished with it when the
  // modal call returns.
  MacSplashScreen view;
  view.set_data(handle, make_splash_data(image_path));
  view.set_is_modal(true);
  if (!platform::window_system().run_modal_window(view)) {
    view.clear_data();
    VKNSLog("Can not show the splash window");
  }
}
