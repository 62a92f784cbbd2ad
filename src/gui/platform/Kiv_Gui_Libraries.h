/*
 * Redirects plain GLFW and GL calls through a table of function pointers. Two name lists drive it:
 * each expands once here into the table's fields and once in the source that opens the libraries
 * into a lookup per field. The first use of any redirected name fills the whole table, and later
 * uses read it. The library headers must come before the redirecting macros, which would otherwise
 * rewrite their prototypes. A new entry point needs both a place in its list and a macro below.
 */
#pragma once
// The window and drawing libraries are opened when the GUI first
// calls into them instead of by the loader at every start: a command-line
// run and the server never use them, and mapping them and everything they
// bring costs each run about 3 ms. GUI sources include this header instead
// of the libraries' own, and call the entry points by their usual names.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
// The GL header declares its functions only when this is defined before it is included; without
// the declarations the table's fields would have no type to take.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

// clang-format off
#define KIV_GUI_GLFW_FUNCTIONS(X) \
    X(glfwCreateStandardCursor) X(glfwCreateWindow) X(glfwDestroyCursor) X(glfwDestroyWindow) \
    X(glfwGetClipboardString) X(glfwGetCurrentContext) X(glfwGetCursorPos) X(glfwGetError) X(glfwGetFramebufferSize) \
    X(glfwGetGamepadState) X(glfwGetInputMode) X(glfwGetMonitorContentScale) X(glfwGetPrimaryMonitor) X(glfwGetTime) \
    X(glfwGetVideoMode) X(glfwGetWindowAttrib) X(glfwGetWindowContentScale) X(glfwGetWindowFrameSize) \
    X(glfwGetWindowPos) X(glfwGetWindowSize) X(glfwInit) X(glfwMakeContextCurrent) X(glfwMaximizeWindow) \
    X(glfwPollEvents) X(glfwRequestWindowAttention) X(glfwSetCharCallback) X(glfwSetClipboardString) \
    X(glfwSetCursor) X(glfwSetCursorEnterCallback) X(glfwSetCursorPos) X(glfwSetCursorPosCallback) \
    X(glfwSetErrorCallback) X(glfwSetInputMode) X(glfwSetKeyCallback) X(glfwSetMouseButtonCallback) \
    X(glfwSetScrollCallback) X(glfwSetWindowFocusCallback) X(glfwSetWindowIcon) X(glfwSetWindowPos) \
    X(glfwSetWindowPosCallback) X(glfwSetWindowRefreshCallback) X(glfwSetWindowShouldClose) \
    X(glfwSetWindowSizeCallback) X(glfwSetWindowTitle) X(glfwShowWindow) X(glfwSwapBuffers) X(glfwSwapInterval) \
    X(glfwTerminate) X(glfwWindowHint) X(glfwWindowShouldClose)
// clang-format on

// clang-format off
#define KIV_GUI_GL_FUNCTIONS(X) \
    X(glAttachShader) X(glBindBuffer) X(glBindSampler) X(glBindTexture) X(glBindVertexArray) X(glBlendEquation) \
    X(glBlendFuncSeparate) X(glBufferData) X(glClear) X(glClearColor) X(glCompileShader) X(glCreateProgram) \
    X(glCreateShader) X(glDeleteBuffers) X(glDeleteProgram) X(glDeleteShader) X(glDeleteTextures) \
    X(glDeleteVertexArrays) X(glDetachShader) X(glDisable) X(glDrawElements) X(glDrawElementsBaseVertex) X(glEnable) \
    X(glEnableVertexAttribArray) X(glGenBuffers) X(glGenTextures) X(glGenVertexArrays) X(glGetAttribLocation) \
    X(glGetError) X(glGetIntegerv) X(glGetProgramInfoLog) X(glGetProgramiv) X(glGetShaderInfoLog) X(glGetShaderiv) \
    X(glGetString) X(glGetUniformLocation) X(glLinkProgram) X(glPixelStorei) X(glPolygonMode) X(glReadBuffer) \
    X(glReadPixels) X(glScissor) X(glShaderSource) X(glTexImage2D) X(glTexParameteri) X(glUniform1i) \
    X(glUniformMatrix4fv) X(glUseProgram) X(glVertexAttribPointer) X(glViewport)
// clang-format on

struct Kiv_Gui_Libraries {
// The type comes from the library's own prototype, so a field cannot disagree with its function.
// decltype does not evaluate its operand, so naming the function here makes no link reference to
// it. The leading :: picks the global function rather than the field of the same name.
#define KIV_GUI_ENTRY_POINT(name) decltype(&::name) name = nullptr;
    // For example, X(glfwInit) becomes a field glfwInit of type pointer to that function, null
    // until the opening source looks it up.
    KIV_GUI_GLFW_FUNCTIONS(KIV_GUI_ENTRY_POINT)
    KIV_GUI_GL_FUNCTIONS(KIV_GUI_ENTRY_POINT)
#undef KIV_GUI_ENTRY_POINT
};

// Every entry point, the libraries opened at the first call; when one cannot
// be opened the process ends with the reason, as it did when the loader
// could not find it.
const Kiv_Gui_Libraries &kiv_gui_libraries();

#ifndef KIV_GUI_LIBRARIES_OPENING
// A macro is not expanded again inside its own replacement, so the name after the dot stays the
// field's. The macros take no parameters, so a name works both in a call and as a function pointer
// value; an & before it would give the address of the field instead. Writing :: before a name no
// longer compiles. The opening source leaves these macros out, as it needs the bare names to fill
// the table.
#define glfwCreateStandardCursor (kiv_gui_libraries().glfwCreateStandardCursor)
#define glfwCreateWindow (kiv_gui_libraries().glfwCreateWindow)
#define glfwDestroyCursor (kiv_gui_libraries().glfwDestroyCursor)
#define glfwDestroyWindow (kiv_gui_libraries().glfwDestroyWindow)
#define glfwGetClipboardString (kiv_gui_libraries().glfwGetClipboardString)
#define glfwGetCurrentContext (kiv_gui_libraries().glfwGetCurrentContext)
#define glfwGetCursorPos (kiv_gui_libraries().glfwGetCursorPos)
#define glfwGetError (kiv_gui_libraries().glfwGetError)
#define glfwGetFramebufferSize (kiv_gui_libraries().glfwGetFramebufferSize)
#define glfwGetGamepadState (kiv_gui_libraries().glfwGetGamepadState)
#define glfwGetInputMode (kiv_gui_libraries().glfwGetInputMode)
#define glfwGetMonitorContentScale (kiv_gui_libraries().glfwGetMonitorContentScale)
#define glfwGetPrimaryMonitor (kiv_gui_libraries().glfwGetPrimaryMonitor)
#define glfwGetTime (kiv_gui_libraries().glfwGetTime)
#define glfwGetVideoMode (kiv_gui_libraries().glfwGetVideoMode)
#define glfwGetWindowAttrib (kiv_gui_libraries().glfwGetWindowAttrib)
#define glfwGetWindowContentScale (kiv_gui_libraries().glfwGetWindowContentScale)
#define glfwGetWindowFrameSize (kiv_gui_libraries().glfwGetWindowFrameSize)
#define glfwGetWindowPos (kiv_gui_libraries().glfwGetWindowPos)
#define glfwGetWindowSize (kiv_gui_libraries().glfwGetWindowSize)
// Both libraries are opened on the first use of either, so a failure to open GL already ends the
// process here, before any window exists, if this is the first call.
#define glfwInit (kiv_gui_libraries().glfwInit)
#define glfwMakeContextCurrent (kiv_gui_libraries().glfwMakeContextCurrent)
#define glfwMaximizeWindow (kiv_gui_libraries().glfwMaximizeWindow)
#define glfwPollEvents (kiv_gui_libraries().glfwPollEvents)
#define glfwRequestWindowAttention (kiv_gui_libraries().glfwRequestWindowAttention)
#define glfwSetCharCallback (kiv_gui_libraries().glfwSetCharCallback)
#define glfwSetClipboardString (kiv_gui_libraries().glfwSetClipboardString)
// Macros replace whole identifiers, so this one leaves glfwSetCursorPos and
// glfwSetCursorEnterCallback alone, and the order of the lines does not matter.
#define glfwSetCursor (kiv_gui_libraries().glfwSetCursor)
#define glfwSetCursorEnterCallback (kiv_gui_libraries().glfwSetCursorEnterCallback)
#define glfwSetCursorPos (kiv_gui_libraries().glfwSetCursorPos)
#define glfwSetCursorPosCallback (kiv_gui_libraries().glfwSetCursorPosCallback)
// GLFW allows this call before glfwInit, in which case it is the one that opens the libraries.
#define glfwSetErrorCallback (kiv_gui_libraries().glfwSetErrorCallback)
#define glfwSetInputMode (kiv_gui_libraries().glfwSetInputMode)
#define glfwSetKeyCallback (kiv_gui_libraries().glfwSetKeyCallback)
#define glfwSetMouseButtonCallback (kiv_gui_libraries().glfwSetMouseButtonCallback)
#define glfwSetScrollCallback (kiv_gui_libraries().glfwSetScrollCallback)
#define glfwSetWindowFocusCallback (kiv_gui_libraries().glfwSetWindowFocusCallback)
#define glfwSetWindowIcon (kiv_gui_libraries().glfwSetWindowIcon)
#define glfwSetWindowPos (kiv_gui_libraries().glfwSetWindowPos)
#define glfwSetWindowPosCallback (kiv_gui_libraries().glfwSetWindowPosCallback)
#define glfwSetWindowRefreshCallback (kiv_gui_libraries().glfwSetWindowRefreshCallback)
#define glfwSetWindowShouldClose (kiv_gui_libraries().glfwSetWindowShouldClose)
#define glfwSetWindowSizeCallback (kiv_gui_libraries().glfwSetWindowSizeCallback)
#define glfwSetWindowTitle (kiv_gui_libraries().glfwSetWindowTitle)
#define glfwShowWindow (kiv_gui_libraries().glfwShowWindow)
#define glfwSwapBuffers (kiv_gui_libraries().glfwSwapBuffers)
#define glfwSwapInterval (kiv_gui_libraries().glfwSwapInterval)
// Ends GLFW's own state but not the table: the pointers stay as they were filled, and glfwInit may
// be called again through them.
#define glfwTerminate (kiv_gui_libraries().glfwTerminate)
#define glfwWindowHint (kiv_gui_libraries().glfwWindowHint)
// A GLFW or GL function without a macro in this group still compiles, since the headers declare
// it, but it becomes a direct reference for the linker instead of a call through the table. A
// macro whose name is missing from the lists fails to compile where it is used.
#define glfwWindowShouldClose (kiv_gui_libraries().glfwWindowShouldClose)
// The GL entries are looked up by name in the library, so filling the table needs no current
// context; calling through them does.
#define glAttachShader (kiv_gui_libraries().glAttachShader)
#define glBindBuffer (kiv_gui_libraries().glBindBuffer)
// A filled pointer says nothing about the context's version: sampler objects are core from GL 3.3,
// so whether this may be called has to be decided from the version, not from the pointer.
#define glBindSampler (kiv_gui_libraries().glBindSampler)
#define glBindTexture (kiv_gui_libraries().glBindTexture)
#define glBindVertexArray (kiv_gui_libraries().glBindVertexArray)
#define glBlendEquation (kiv_gui_libraries().glBlendEquation)
#define glBlendFuncSeparate (kiv_gui_libraries().glBlendFuncSeparate)
#define glBufferData (kiv_gui_libraries().glBufferData)
#define glClear (kiv_gui_libraries().glClear)
#define glClearColor (kiv_gui_libraries().glClearColor)
#define glCompileShader (kiv_gui_libraries().glCompileShader)
#define glCreateProgram (kiv_gui_libraries().glCreateProgram)
#define glCreateShader (kiv_gui_libraries().glCreateShader)
#define glDeleteBuffers (kiv_gui_libraries().glDeleteBuffers)
#define glDeleteProgram (kiv_gui_libraries().glDeleteProgram)
#define glDeleteShader (kiv_gui_libraries().glDeleteShader)
#define glDeleteTextures (kiv_gui_libraries().glDeleteTextures)
#define glDeleteVertexArrays (kiv_gui_libraries().glDeleteVertexArrays)
#define glDetachShader (kiv_gui_libraries().glDetachShader)
#define glDisable (kiv_gui_libraries().glDisable)
#define glDrawElements (kiv_gui_libraries().glDrawElements)
// The same holds here, with GL 3.2 as the first core version.
#define glDrawElementsBaseVertex (kiv_gui_libraries().glDrawElementsBaseVertex)
#define glEnable (kiv_gui_libraries().glEnable)
#define glEnableVertexAttribArray (kiv_gui_libraries().glEnableVertexAttribArray)
#define glGenBuffers (kiv_gui_libraries().glGenBuffers)
#define glGenTextures (kiv_gui_libraries().glGenTextures)
#define glGenVertexArrays (kiv_gui_libraries().glGenVertexArrays)
#define glGetAttribLocation (kiv_gui_libraries().glGetAttribLocation)
#define glGetError (kiv_gui_libraries().glGetError)
#define glGetIntegerv (kiv_gui_libraries().glGetIntegerv)
#define glGetProgramInfoLog (kiv_gui_libraries().glGetProgramInfoLog)
#define glGetProgramiv (kiv_gui_libraries().glGetProgramiv)
#define glGetShaderInfoLog (kiv_gui_libraries().glGetShaderInfoLog)
#define glGetShaderiv (kiv_gui_libraries().glGetShaderiv)
#define glGetString (kiv_gui_libraries().glGetString)
#define glGetUniformLocation (kiv_gui_libraries().glGetUniformLocation)
#define glLinkProgram (kiv_gui_libraries().glLinkProgram)
#define glPixelStorei (kiv_gui_libraries().glPixelStorei)
#define glPolygonMode (kiv_gui_libraries().glPolygonMode)
#define glReadBuffer (kiv_gui_libraries().glReadBuffer)
#define glReadPixels (kiv_gui_libraries().glReadPixels)
#define glScissor (kiv_gui_libraries().glScissor)
#define glShaderSource (kiv_gui_libraries().glShaderSource)
#define glTexImage2D (kiv_gui_libraries().glTexImage2D)
#define glTexParameteri (kiv_gui_libraries().glTexParameteri)
#define glUniform1i (kiv_gui_libraries().glUniform1i)
#define glUniformMatrix4fv (kiv_gui_libraries().glUniformMatrix4fv)
#define glUseProgram (kiv_gui_libraries().glUseProgram)
#define glVertexAttribPointer (kiv_gui_libraries().glVertexAttribPointer)
// Every use, this one included, goes through the accessor, whose static table is initialised once
// even if two threads make the first call together.
#define glViewport (kiv_gui_libraries().glViewport)
#endif
