// Caption-value entries: caption checks, values that stop early or run
// long, line ends, the body block both ways, and user image-info files.
#include "camera_database/entry_loader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "comma_locale.h"

namespace {

// A number entry takes only the digits, so a unit such as " px" goes unnoticed when it is read:
// the first load succeeds with 3000, and the leftover becomes the start of the next caption. The
// mismatch is therefore reported one entry late, against Max Height.
TEST(EntryLoader, NumbersStopAtTheirEndAndTheRestSpoilsTheNextCaption) {
  std::istringstream good("Max Width: 3000\nMax Height: 2000\n");
  EntryLoader loader(good);
  uint16_t width = 0, height = 0;
  loader.load_entry_safe("Max Width", width);
  loader.load_entry_safe("Max Height", height);
  EXPECT_FALSE(good.fail());
  EXPECT_EQ(width, 3000);
  EXPECT_EQ(height, 2000);

  std::istringstream spoilt("Max Width: 3000 px\nMax Height: 2000\n");
  EntryLoader second(spoilt);
  testing::internal::CaptureStderr();
  second.load_entry_safe("Max Width", width);
  EXPECT_FALSE(spoilt.fail());
  second.load_entry_safe("Max Height", height);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(spoilt.fail());
  // The text found runs up to the next colon, so it crosses the line break and holds both the
  // leftover "px" and the caption that was expected.
  EXPECT_EQ(err, "ERROR:: 56 Error in reading entry Max Height. Found px\nMax Height\n");
}

TEST(EntryLoader, StringSkipsOneCharacterAfterTheColon) {
  // The character after the colon is dropped whatever it is, so a file without the space loses the
  // "I" of IMG_1.JPG. Further blanks and the carriage return around Canon are trimmed.
  std::istringstream in("Name:IMG_1.JPG\nMake:   Canon  \r\nModel: \n");
  EntryLoader loader(in);
  // The old text in model shows that an empty value counts as a successful read and overwrites
  // what was there.
  std::string name, make, model = "old";
  loader.load_entry_safe("Name", name);
  loader.load_entry_safe("Make", make);
  loader.load_entry_safe("Model", model);
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(name, "MG_1.JPG");
  EXPECT_EQ(make, "Canon");
  EXPECT_EQ(model, "");
}

TEST(EntryLoader, FailedEntriesFailEveryLaterEntryAndKeepStrings) {
  // "yes" is no valid value for a bool entry and sets the fail state, which stays set, so the
  // well-formed Make line after it cannot be read either.
  std::istringstream in("Is Disabled: yes\nMake: Canon\n");
  EntryLoader loader(in);
  bool disabled = true;
  std::string make = "kept";
  double focal = 7.0;
  testing::internal::CaptureStderr();
  loader.load_entry_safe("Is Disabled", disabled);
  EXPECT_TRUE(in.fail());
  loader.load_entry_safe("Make", make);
  // On a failed stream this call sets the number to 0, while the string call leaves its target
  // alone. A caller has to test the stream, since 0 could also have been read.
  loader.load_entry_safe_ex("f", focal);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(make, "kept");
  EXPECT_EQ(focal, 0.0);
  EXPECT_NE(err.find("Error in reading entry Make. Found \n"), std::string::npos) << err;
  EXPECT_TRUE(in.fail());
  // The failure is one of format alone: the stream is neither broken nor at its end, so input is
  // still left behind the bad value.
  EXPECT_FALSE(in.bad());
  EXPECT_FALSE(in.eof());
}

TEST(EntryLoader, QuietLoaderReportsNothing) {
  std::istringstream in("Cameras: 3\n");
  // The third argument silences the report but not the failure: "Cameras" does not match "Number
  // of Cameras", and the stream still ends up failed.
  EntryLoader loader(in, 256, true);
  uint32_t count = 9;
  testing::internal::CaptureStderr();
  loader.load_entry_safe("Number of Cameras", count);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(in.fail());
}

TEST(EntryLoader, LongLines) {
  // The two lengths lie on either side of the longest caption the default loader accepts.
  const std::string c255(255, 'c'), c256(256, 'c');
  {
    // At 255 characters the length check reports to stderr, yet the value arrives whole and the
    // stream stays good, so that report does not mean a lost entry.
    std::istringstream in(c255 + ": " + c255 + "\n");
    EntryLoader loader(in);
    std::string value;
    testing::internal::CaptureStderr();
    loader.load_entry_safe(c255, value);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(value, c255);
    EXPECT_NE(err.find("ASSERT failed (size_t)length < (string_buffer_size - 1)"), std::string::npos);
  }
  {
    // One more character in the caption makes the entry fail, even though the stream holds exactly
    // the caption asked for.
    std::istringstream in(c256 + ": 1\n");
    EntryLoader loader(in);
    uint32_t value = 0;
    testing::internal::CaptureStderr();
    loader.load_entry_safe(c256, value);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(value, 0u);
  }
}

TEST(EntryLoader, BlockOpeners) {
  // An empty line and a blank before the bracket are passed over, so a block may follow loosely
  // after earlier text.
  std::istringstream good("\r\n [Camera]\nName: a\n");
  EntryLoader loader(good);
  EXPECT_TRUE(loader.check_caption("Camera"));

  // The name must match in full; a longer one that merely begins with it is refused. This report
  // goes to stdout, unlike those for entries, and its text keeps the opening bracket but not the
  // closing one.
  std::istringstream bad("[Cameras]\n");
  EntryLoader other(bad);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(other.check_caption("Camera"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in reading caption Camera. Found [Cameras\n");
  EXPECT_TRUE(bad.fail());
}

TEST(EntryLoader, LastEntryWithoutLineEnd) {
  // The end of the input closes a value just as a line end does. Reaching it must not set the fail
  // state, or a file saved without a final newline would lose its last entry.
  std::istringstream in("Make: Canon\nModel: EOS 10D");
  EntryLoader loader(in);
  std::string make, model;
  loader.load_entry_safe("Make", make);
  loader.load_entry_safe("Model", model);
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(model, "EOS 10D");
}

TEST(CameraInfoText, RoundTripWithBothLineEnds) {
  CameraInfo info;
  info.make = std::string("Canon");
  info.model = std::string("Canon PowerShot A70");
  info.max_width = 2048;
  info.max_height = 1536;
  info.sensor_width = 5.27;
  info.sensor_height = 3.96;
  std::ostringstream out;
  out << info;
  // These captions and their order are the file format that the read below relies on; changing
  // either breaks files already written.
  EXPECT_EQ(out.str(),
            "Make: Canon\nModel: Canon PowerShot A70\nMax Width: 2048\nMax Height: 1536\n"
            "Sensor Width (mm): 5.27\nSensor Height (mm): 3.96\n");
  std::string crlf;
  for (char c : out.str()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {out.str(), crlf}) {
    std::istringstream in(text);
    CameraInfo back;
    in >> back;
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(back.make(), "Canon");
    EXPECT_EQ(back.model(), "Canon PowerShot A70");
    EXPECT_EQ(back.max_width, 2048);
    EXPECT_EQ(back.max_height, 1536);
    // Exact comparison works because the text "5.27" parses to the same double as the literal.
    EXPECT_EQ(back.sensor_width, 5.27);
    EXPECT_EQ(back.sensor_height, 3.96);
  }
}

TEST(UserImageInfoFile, EntriesByNameFirstWins) {
  // IMG_1.JPG appears twice with different contents, so three entries give two names and the later
  // one must not replace the first. IMG_2.PNG shows that empty make and model lines are valid next
  // to a focal length.
  std::istringstream in(
      "Number of images: 3\n"
      "Image: IMG_1.JPG\nInfo:\nMake: Canon\nModel: Canon PowerShot A70\nFocalLength: 5.4\n"
      "Image: IMG_2.PNG\nInfo:\nMake: \nModel: \nFocalLength: 7\n"
      "Image: IMG_1.JPG\nInfo:\nMake: Other\nModel: Other\nFocalLength: 9\n");
  std::map<std::string, UserImageInfo> infos;
  load_user_image_infos(in, infos);
  // The size is checked before the lookups below, because operator[] would add a missing name
  // instead of failing.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos["IMG_1.JPG"].make, "Canon");
  EXPECT_EQ(infos["IMG_1.JPG"].model, "Canon PowerShot A70");
  EXPECT_DOUBLE_EQ(infos["IMG_1.JPG"].focal_length, 5.4);
  EXPECT_EQ(infos["IMG_2.PNG"].make, "");
  EXPECT_DOUBLE_EQ(infos["IMG_2.PNG"].focal_length, 7.0);
}

TEST(UserImageInfoFile, CountsBeyondTheEntriesEndTheRead) {
  // The counts are the largest 64-bit value, one beyond a signed 32-bit integer, and one that is
  // merely too high by an unfinished entry. Reading has to stop with the input, and b.jpg, cut off
  // after its make, is not filed. In the second text the last number ends at the end of the input
  // and still completes its entry.
  const char* cases[] = {
      "Number of images: 18446744073709551615\nImage: a.jpg\nInfo:\nMake: A\nModel: B\nFocalLength: 1\n",
      "Number of images: 4000000000\nImage: a.jpg\nInfo:\nMake: A\nModel: B\nFocalLength: 1",
      "Number of images: 2\nImage: a.jpg\nInfo:\nMake: A\nModel: B\nFocalLength: 1\nImage: b.jpg\nInfo:\nMake: A\n",
  };
  for (const char* text : cases) {
    std::istringstream in(text);
    std::map<std::string, UserImageInfo> infos;
    testing::internal::CaptureStderr();
    load_user_image_infos(in, infos);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(infos.size(), 1u) << text;
    EXPECT_EQ(infos.begin()->first, "a.jpg");
  }
}

// A host that made a decimal comma its global C++ locale before the stream
// was made: "5.4" must not read as 54 (the '.' taken for digit grouping).
TEST(UserImageInfoFile, NumbersReadTheSameUnderACommaGlobalLocale) {
  // This has to precede the stream, which takes the global locale at construction; a stream made
  // earlier would not see the comma.
  CommaGlobalLocale comma;
  std::istringstream in("Number of images: 1\nImage: IMG_1.JPG\nInfo:\nMake: A\nModel: B\nFocalLength: 5.4\n");
  std::map<std::string, UserImageInfo> infos;
  load_user_image_infos(in, infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos["IMG_1.JPG"].focal_length, 5.4);
}

}  // namespace
