#pragma once
// Shared libraries opened while running rather than by the loader at start.
#include <string>

// The library of that file name (searched as the loader searches), or null
// with the system's reason in *error.
void *library_open(const char *file_name, std::string *error);
// One of its symbols, or null with the reason in *error.
void *library_symbol(void *library, const char *name, std::string *error);
