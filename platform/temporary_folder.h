// The process's private temporary folder and the safe creation of files in it.
//
// Other users may share the system temporary directory, so nothing is made
// there by a guessable name: the folder is made with mkdtemp (mode 0700) and
// every file inside it is created with O_CREAT|O_EXCL|O_NOFOLLOW, so a planted
// file or link is refused rather than written through.
#pragma once

#include <string>

namespace platform {

// The private folder with a trailing '/', made on first use below $TMPDIR
// (when it names an absolute path) or /tmp, and made again should it vanish.
// Empty when no folder can be made.
std::string private_temporary_folder();

// Creates a new file at path, mode 0600; -1 when any entry (a file, a folder,
// a link) already stands there or it cannot be created. The caller closes the
// returned descriptor.
int create_private_file(const std::string& path);

}  // namespace platform
