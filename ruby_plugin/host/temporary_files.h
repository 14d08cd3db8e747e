// Fresh file names and image copies in the process's private temporary
// folder (mode 0700, see platform/temporary_folder.h). Names built here come
// from the module and the last component of a path only, so no argument can
// place a file outside that folder.
#pragma once

#include <string>

// The private temporary folder with its trailing '/'; empty when none exists.
std::string get_temp_directory();

// Creates a new empty file named folder + prefix + a random decimal number +
// suffix and gives its path in out. Names in use are skipped; the file is
// made with O_CREAT|O_EXCL|O_NOFOLLOW, so no other process or link can claim
// it. False (out empty) when prefix or suffix holds a '/' or a NUL, or no
// name could be made in a bounded number of draws.
bool get_temp_file_name(const std::string& prefix, const std::string& suffix, std::string& out);

// The name a copy of source takes in the temporary folder: the text after its
// last '/' or '\'. Empty (refused) for an empty name, "." and "..".
std::string temporary_copy_name(const std::string& source);

// Copies source into the temporary folder under temporary_copy_name, logging
// the destination. out receives the destination path (also when the copy
// fails; empty when the name is refused). True when the copy was made.
bool copy_image_to_temporary_folder(const std::string& source, std::string& out);
