// Both record readers look at a file's version word and size before they
// read the rest of it: a large file of another kind is refused without its
// size in memory.
#include "measurements/record_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "measurements/line_match_model.h"
#include "measurements/measurement_container.h"
#include "scratch_folder.h"

namespace {

std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// `head` followed by zeros up to `size` bytes, the zeros a hole that takes
// no disk space. False when the file system cannot make one.
bool make_sparse_file(const std::string& path, const std::string& head, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool made = ::write(fd, head.data(), head.size()) == ssize_t(head.size()) && ::ftruncate(fd, size) == 0;
  ::close(fd);
  return made;
}

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Loads `path` in a child: 0 when refused with the peak resident size grown
// by less than 100 MB, 1 when loaded, 2 when the load took more memory.
int refused_in_little_memory(bool (*load)(const std::string&), const std::string& path) {
  return run_in_child([&] {
    const long before = peak_resident_kib();
    const bool loaded = load(path);
    const long grown = peak_resident_kib() - before;
    if (grown >= 100 * 1024) std::fprintf(stderr, "peak resident size grew by %ld KiB\n", grown);
    return loaded ? 1 : grown >= 100 * 1024 ? 2 : 0;
  });
}

bool load_line_match(const std::string& path) { return LineMatchModel().load(path); }
bool load_measurements(const std::string& path) { return MeasurementContainer().load(path); }

}  // namespace

TEST(RecordFiles, LargeFilesOfAnotherKindAreRefusedFromTheirVersionWord) {
  ScratchFolder dir;
  const off_t size = off_t(1500) * 1000 * 1000;
  const struct {
    const char* name;
    std::string head;
    bool line_match_refuses, measurements_refuse;
  } files[] = {
      {"zeros", "", true, true},
      {"a measurement file's version", be32(0xFE04), true, false},
      {"a line-match file's version", be32(0xFE21), false, true},
  };
  for (const auto& f : files) {
    const std::string path = dir / "large.bin";
    if (!make_sparse_file(path, f.head, size)) GTEST_SKIP() << "the file system makes no sparse files";
    testing::internal::CaptureStderr();
    if (f.line_match_refuses) {
      EXPECT_EQ(refused_in_little_memory(load_line_match, path), 0) << f.name;
    }
    if (f.measurements_refuse) {
      EXPECT_EQ(refused_in_little_memory(load_measurements, path), 0) << f.name;
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("peak resident"), std::string::npos) << f.name << ": " << printed;
  }
}
