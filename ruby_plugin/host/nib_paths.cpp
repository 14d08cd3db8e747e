/*
 * Builds a dialog's resource path from the plug-in folder and the interface language, and checks
 * that a path can be opened as a regular file.
 */
#include "host/nib_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/plugin_folder.h"
#include "host/preferences.h"

std::string get_nib_path(const std::string& name) {
  std::string folder;
  get_plugin_foldername(folder);
  const std::string language = language_for_paths();
  const std::string resources =
      folder.find("dremallt") == std::string::npos ? folder + "/korvu/res/" : folder + "/res/";
  return resources + language + "/lt" + name + "_" + language + ".nib";
}

bool is_readable_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type is then checked on the
  // open descriptor, so it describes the very file that was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}
