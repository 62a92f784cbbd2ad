#define KIV_GUI_LIBRARIES_OPENING
#include "gui/platform/Kiv_Gui_Libraries.h"

#include <cstdio>

#include "Base/Base.h"
#include "Platform/Platform_Library.h"
#include "Platform/Platform_Signals.h"

[[noreturn]] static void end_process(const char *file_name, const std::string &why) {
    print("Couldn't load %: %\n", file_name, why);
    log_error("Couldn't load %: %", file_name, why);
    fflush(stdout);
    fflush(stderr);
    exit_process_now(1);
}

static void *open_or_end(const char *file_name) {
    std::string why;
    void *library = library_open(file_name, &why);
    if (!library) end_process(file_name, why);
    return library;
}

template <typename Entry_Point>
static void find_or_end(void *library, const char *file_name, const char *name, Entry_Point *entry_point) {
    std::string why;
    void *symbol = library_symbol(library, name, &why);
    if (!symbol) end_process(file_name, why);
    *entry_point = reinterpret_cast<Entry_Point>(symbol);
}

static Kiv_Gui_Libraries open_libraries() {
    Kiv_Gui_Libraries l;
    // The sonames the build links against; the GL one is the vendor-neutral
    // library that exports every core entry point.
    static const char *const GLFW = "libglfw.so.3", *const GL = "libOpenGL.so.0";
    void *glfw = open_or_end(GLFW), *gl = open_or_end(GL);
#define KIV_GUI_GLFW_ENTRY(name) find_or_end(glfw, GLFW, #name, &l.name);
#define KIV_GUI_GL_ENTRY(name) find_or_end(gl, GL, #name, &l.name);
    KIV_GUI_GLFW_FUNCTIONS(KIV_GUI_GLFW_ENTRY)
    KIV_GUI_GL_FUNCTIONS(KIV_GUI_GL_ENTRY)
#undef KIV_GUI_GLFW_ENTRY
#undef KIV_GUI_GL_ENTRY
    return l;
}

const Kiv_Gui_Libraries &kiv_gui_libraries() {
    static const Kiv_Gui_Libraries libraries = open_libraries();
    return libraries;
}
