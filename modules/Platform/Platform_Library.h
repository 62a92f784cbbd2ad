#pragma once
// Shared libraries opened while running rather than by the loader at start.
#include <string>

// The library of that file name (searched as the loader searches), or null
// with the system's reason in *error.
void *library_open(const char *file_name, std::string *error);
// One of its symbols, or null with the reason in *error.
void *library_symbol(void *library, const char *name, std::string *error);

// The same for a library the program cannot do without: when it or one of
// its symbols is missing, "Couldn't load %: %" goes to the log (and, with
// print_too, for a role whose log the console does not show, to the
// console) and the process ends with exit code 1.
void *library_open_or_end(const char *file_name, bool print_too);
void *library_symbol_or_end(void *library, const char *file_name, const char *name, bool print_too);
template <typename Entry_Point> void library_find_or_end(void *library, const char *file_name, const char *name,
                                                         Entry_Point *entry_point, bool print_too) {
    *entry_point = reinterpret_cast<Entry_Point>(library_symbol_or_end(library, file_name, name, print_too));
}
