/*
 * Wraps dlopen and dlsym so that a failure comes back as text, with variants on top that log it
 * and end the process.
 */
#include "Platform/Platform_Library.h"

#include <cstdio>
#include <dlfcn.h>

#include "Base/Base.h"
#include "Platform/Platform_Signals.h"

static std::string last_error() {
    // dlerror clears its message as it returns it, so a second call would give null.
    const char *text = dlerror();
    return text ? text : "unknown error";
}

void *library_open(const char *file_name, std::string *error) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void *library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = last_error();
    return library;
}

void *library_symbol(void *library, const char *name, std::string *error) {
    // Drops any older error, so a symbol whose address is null gives "unknown error", not a stale
    // reason.
    dlerror();
    void *symbol = dlsym(library, name);
    if (!symbol) *error = last_error();
    return symbol;
}

[[noreturn]] static void end_process(const char *file_name, const std::string &why, bool print_too) {
    if (print_too) print("Couldn't load %: %\n", file_name, why);
    log_error("Couldn't load %: %", file_name, why);
    fflush(stdout);
    fflush(stderr);
    exit_process_now(1);
}

void *library_open_or_end(const char *file_name, bool print_too) {
    std::string why;
    void *library = library_open(file_name, &why);
    if (!library) end_process(file_name, why, print_too);
    return library;
}

void *library_symbol_or_end(void *library, const char *file_name, const char *name, bool print_too) {
    std::string why;
    void *symbol = library_symbol(library, name, &why);
    // Only why can tell which symbol was missing; name isn't passed on.
    if (!symbol) end_process(file_name, why, print_too);
    return symbol;
}
