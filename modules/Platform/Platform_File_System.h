#pragma once
// What kind of file system holds a path, as far as change notification cares.
#include "Base/Types.h"

// "NFS", "SMB", "SMB2", "CIFS" or "FUSE" for a network file system, whose changes
// made by other machines inotify does not report; empty for any other kind.
std::string_view remote_file_system_name(s64 f_type);
// The same for the file system that holds the path; empty when it cannot be told.
std::string_view get_remote_file_system_name(std::string_view path);
