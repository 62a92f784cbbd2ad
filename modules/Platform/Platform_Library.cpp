#include "Platform/Platform_Library.h"

#include <dlfcn.h>

static std::string last_error() {
    const char *text = dlerror();
    return text ? text : "unknown error";
}

void *library_open(const char *file_name, std::string *error) {
    void *library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = last_error();
    return library;
}

void *library_symbol(void *library, const char *name, std::string *error) {
    dlerror();
    void *symbol = dlsym(library, name);
    if (!symbol) *error = last_error();
    return symbol;
}
