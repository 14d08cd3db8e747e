// Where a dialog's resource file (its "nib") lives: in the plug-in's folder,
// one set per interface language.
#pragma once

#include <string>

// The file of the dialog called name for the stored language:
// <folder>/korvu/res/<lang>/lt<name>_<lang>.nib, without the korvu component
// when the plug-in folder's name contains "dremallt". The language is the
// stored one when it is a two-letter code and "en" otherwise, so no stored
// text can lead the path out of the resource folder.
std::string get_nib_path(const std::string& name);

// Whether path names a regular file this process can read.
bool is_readable_file(const std::string& path);
