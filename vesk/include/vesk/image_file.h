// Image files in and out of the aligned image types: the codec is chosen by
// the file name's extension (.bmp, .jpeg/.jpg, .gif, .ppm/.pgm, .png, any
// case), and whole images are loaded, saved or described by their header.
//
// Loading: the image's camera header is cleared first; a file that cannot be
// opened, whose header its codec refuses, or whose header announces far more
// pixels than a file of its size can hold, answers false and leaves the
// image's size and pixels as they were. Once the codec has begun the image,
// rows it could not decode (a cut or damaged file) stay zero and the load
// still answers true.
//
// Saving: the file is written to a temporary file in the same folder and put
// in place only when every byte was written, so a failed save answers false
// and leaves whatever stood at the path untouched. GIF cannot be written.
// ".pgm" names get the same raw colour ("P6") file as ".ppm" names.
#pragma once

#include <string>

#include "vesk/image.h"

namespace vesk {

// File type codes of get_file_type.
enum ImageFileType {
  BMP_FILE = 0,
  JPEG_FILE = 1,  // ".jpeg"
  JPG_FILE = 2,   // ".jpg"
  GIF_FILE = 3,
  PPM_FILE = 4,
  PGM_FILE = 5,
  PNG_FILE = 6,
  UNKNOWN_FILE = 7,
};

// Lower-cases one character as the C library does.
char to_lower_char(char c);

// Code of the text after the last '.' of `name` (a dot in a folder name
// counts), compared after lower-casing; UNKNOWN_FILE when there is no dot,
// fewer than two characters follow it, or the extension is none of ours.
int get_file_type(const std::string& name);

// Fills `image` from the file at `path`. False, with "ERROR:: 123 unsupported
// file format" on the standard error stream for an unknown extension.
bool load_image(const std::string& path, AlignedMultiPlaneRGBImage& image);
bool load_image(const std::string& path, AlignedRGBImage& image);

// Writes `image` to `path` in the format its extension names: BMP 24 bits,
// JPEG quality 100, PPM "P6", PNG 8 bits (with alpha when the multi-plane
// image's alpha flag is set). False for an unknown extension or GIF (with the
// error line of load_image, and no file made), for an image without pixels,
// and when the file could not be written.
bool save_image(const std::string& path, const AlignedMultiPlaneRGBImage& image);
bool save_image(const std::string& path, const AlignedRGBImage& image);

// Reads only the header: width, height, bit depth and channel count, and for
// a JPEG with EXIF data the camera make, model and focal length. `info` is
// reset first (0 x 0, depth 8, 3 channels, no camera data).
bool get_image_info(const std::string& path, VKImageInfo& info);
bool get_pnm_image_info(const std::string& path, VKImageInfo& info);

// One format each; same results as load_image.
bool load_bmp_image(const std::string& path, AlignedMultiPlaneRGBImage& image);
bool load_bmp_image(const std::string& path, AlignedRGBImage& image);
bool load_jpeg_image(const std::string& path, AlignedMultiPlaneRGBImage& image);
bool load_jpeg_image(const std::string& path, AlignedRGBImage& image);
bool load_gif_image(const std::string& path, AlignedMultiPlaneRGBImage& image);
bool load_gif_image(const std::string& path, AlignedRGBImage& image);
bool load_png_image(const std::string& path, AlignedMultiPlaneRGBImage& image);
bool load_png_image(const std::string& path, AlignedRGBImage& image);
// PGM and PPM files alike.
bool load_pnm_image(const std::string& path, AlignedMultiPlaneRGBImage& image);
bool load_pnm_image(const std::string& path, AlignedRGBImage& image);
// Grey image from a PGM file; a PPM file gives its red channel.
bool load_pgm_image(const std::string& path, AlignedGrayscaleImage& image);

// One format each; same results as save_image. Alpha is written only by
// save_png_image of a multi-plane image whose alpha flag is set.
bool save_bmp_image(const std::string& path, const AlignedMultiPlaneRGBImage& image);
bool save_bmp_image(const std::string& path, const AlignedRGBImage& image);
bool save_jpeg_image(const std::string& path, const AlignedMultiPlaneRGBImage& image, int quality);
bool save_jpeg_image(const std::string& path, const AlignedRGBImage& image, int quality);
bool save_png_image(const std::string& path, const AlignedMultiPlaneRGBImage& image);
bool save_png_image(const std::string& path, const AlignedRGBImage& image);
bool save_ppm_image(const std::string& path, const AlignedMultiPlaneRGBImage& image);
bool save_ppm_image(const std::string& path, const AlignedRGBImage& image);
// Raw grey "P5".
bool save_pgm_image(const std::string& path, const AlignedGrayscaleImage& image);

// Format drivers: decode the file at `path` into any row sink. True when the
// file opened, its codec accepted the header and began the sink, and the
// image fits what the file's size can describe.
bool load_bmp_to_stream(const std::string& path, ImageStreamInterface& sink);
bool load_jpeg_to_stream(const std::string& path, ImageStreamInterface& sink);
bool load_gif_to_stream(const std::string& path, ImageStreamInterface& sink);
bool load_png_to_stream(const std::string& path, ImageStreamInterface& sink);
bool load_pnm_to_stream(const std::string& path, ImageStreamInterface& sink);

}  // namespace vesk
