#define KIV_GUI_LIBRARIES_OPENING
#include "gui/platform/Kiv_Gui_Libraries.h"

#include "Base/Base.h"
#include "Platform/Platform_Library.h"

static Kiv_Gui_Libraries open_libraries() {
    Kiv_Gui_Libraries l;
    // The sonames the build links against; the GL one is the vendor-neutral
    // library that exports every core entry point.
    static const char *const GLFW = "libglfw.so.3", *const GL = "libOpenGL.so.0";
    // The GUI's log is not the console's.
    void *glfw = library_open_or_end(GLFW, true), *gl = library_open_or_end(GL, true);
#define KIV_GUI_GLFW_ENTRY(name) library_find_or_end(glfw, GLFW, #name, &l.name, true);
#define KIV_GUI_GL_ENTRY(name) library_find_or_end(gl, GL, #name, &l.name, true);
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
