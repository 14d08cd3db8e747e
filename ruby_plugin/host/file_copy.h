// Whole-file comparison, copying and removal for the plug-in's file services.
// Copies never leave a half-written destination: they write a temporary file
// beside it and rename it into place.
#pragma once

#include <sys/types.h>

#include <string>

// True when both paths are readable regular files, neither is empty, and they
// hold the same bytes. Reads both in blocks; never loads a whole file.
bool files_are_identical(const std::string& a, const std::string& b);

// Copies the bytes of source to destination. The source is opened first and
// must be a regular file other than the destination; otherwise, and on any
// write failure, destination is left as it was and the result is false. A new
// destination gets new_file_mode (less the umask); a replaced one keeps its
// mode. A link standing at destination is replaced, not written through.
// This is vesk::DiskFile::copy under the name the file services use.
bool copy_file_replacing(const std::string& source, const std::string& destination,
                         mode_t new_file_mode = 0666);

// Removes the directory entry at path (a link itself, not what it points to).
// False when nothing was removed (missing, a folder, no permission).
bool delete_file_entry(const std::string& path);
