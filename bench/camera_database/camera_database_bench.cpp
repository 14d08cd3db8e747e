// Times make-model queries against the built-in camera table, asked with
// the names cameras write into their EXIF data and with every row's own
// name. Prints the time per query that misses the answer cache (a fresh
// database each time; the rows were split into words once, on first use)
// beside the time of the scan that splits every row again for each query
// (MakeModel::get_properties over the same rows, same answers), and the time
// per query the cache answers beside the uncached one, each as a ratio.
// Then the one-off cost of splitting the rows.
// --short times one run of each (CTest), over a sample of the row names for
// the scan; otherwise the best of five runs counts. Times are the thread's
// CPU time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "camera_database/camera_db.h"
#include "camera_database/camera_table_index.h"

namespace {

using Names = std::vector<std::pair<std::string, std::string>>;

// What cameras write; the rest of the questions are the rows' own names.
const std::pair<const char*, const char*> kExifNames[] = {
    {"Canon", "Canon PowerShot A70"},
    {"Canon", "Canon EOS DIGITAL REBEL XT"},
    {"NIKON CORPORATION", "NIKON D70"},
    {"NIKON", "E5700"},
    {"OLYMPUS OPTICAL CO.,LTD", "C5050Z"},
    {"FUJIFILM", "FinePixS602ZOOM"},
    {"SONY", "DSC-P10"},
    {"EASTMAN KODAK COMPANY", "KODAK EASYSHARE C330 ZOOM DIGITAL CAMERA"},
    {"Hewlett-Packard", "HP PhotoSmart R707 (V01.00)"},
    {"KONICA MINOLTA", "DiMAGE A200"},
    {"Asahi Optical Co.,Ltd.", "PENTAX Optio330RS"},
    {"LEICA", "DIGILUX 3"},
};

CameraProperties asked(const std::pair<std::string, std::string>& names) {
  CameraProperties properties;
  properties.make.set(names.first);
  properties.model.set(names.second);
  return properties;
}

// Seconds per query of `query` over `names`, the best of `runs`.
template <typename Query>
double per_query(int runs, const Names& names, Query query) {
  const double total = bench::best_seconds(runs, [&] {
    for (const auto& n : names) query(n);
  });
  return total / double(names.size());
}

void report(const char* what, double ours, const char* peer, double theirs) {
  std::printf("%-24s ours %9.2f us   %-26s %9.2f us   ratio %.4f\n", what, ours * 1e6, peer, theirs * 1e6,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 5;

  const double t0 = bench::thread_seconds();
  const CameraTableIndex& index = CameraDB::table_index();
  const double split_seconds = bench::thread_seconds() - t0;

  Names names, sample;
  for (const auto& e : kExifNames) names.emplace_back(e.first, e.second);
  for (uint32_t i = 1; i < CameraDB::camera_data_size; ++i) {
    const std::string row(CameraDB::camera_data[i]);
    const std::string name = row.substr(0, row.find(';'));
    names.emplace_back(name.substr(0, name.find(' ')), name);
  }
  // The scan costs milliseconds a query: a spread sample of the questions.
  const size_t step = short_mode ? 100 : 10;
  for (size_t i = 0; i < names.size(); i += step) sample.push_back(names[i]);

  // A malformed row reports a failed assertion whenever it is chosen; such
  // lines are not what is measured.
  std::fflush(stderr);
  const int saved_stderr = dup(2);
  const int null_device = open("/dev/null", O_WRONLY);
  if (null_device >= 0) dup2(null_device, 2);

  unsigned found = 0;
  const double uncached = per_query(runs, names, [&](const auto& n) {
    CameraDB db;
    CameraProperties p = asked(n);
    found += db.query_properties(p);
  });
  const double uncached_sample = per_query(runs, sample, [&](const auto& n) {
    CameraDB db;
    CameraProperties p = asked(n);
    found += db.query_properties(p);
  });
  const double scanned = per_query(runs, sample, [&](const auto& n) {
    CameraProperties p = asked(n);
    found += MakeModel::get_properties(p, CameraDB::camera_data, CameraDB::camera_data_size);
  });

  // Questions the cache answers: as many as it keeps, each asked before.
  CameraDB db;
  Names cached_names;
  for (size_t i = 0; i < names.size() && cached_names.size() < CameraDB::cache_capacity; i += 7) {
    CameraProperties p = asked(names[i]);
    if (db.query_properties(p)) cached_names.push_back(names[i]);
  }
  const double cached = per_query(runs, cached_names, [&](const auto& n) {
    CameraProperties p = asked(n);
    found += db.query_properties(p);
  });
  std::fflush(stderr);
  if (saved_stderr >= 0) dup2(saved_stderr, 2);
  if (saved_stderr >= 0) close(saved_stderr);
  if (null_device >= 0) close(null_device);

  std::printf("built-in camera table: %u rows; %zu questions (%zu EXIF names, every row's own name)\n",
              CameraDB::camera_data_size, names.size(), sizeof(kExifNames) / sizeof(kExifNames[0]));
  report("uncached query", uncached_sample, "scan splitting every row", scanned);
  std::printf("%-24s ours %9.2f us   (every question)\n", "uncached query", uncached * 1e6);
  report("cached query", cached, "uncached query", uncached);
  std::printf("rows split into words once, on first use: %.2f ms (%zu rows)\n", split_seconds * 1e3,
              index.row_count());
  return found > 0 ? 0 : 1;
}
