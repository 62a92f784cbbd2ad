# Debian's packages ship pkg-config files for lz4 and xxhash; OpenSSL comes
# with CMake's own find module. The program opens libcrypto and libssl at
# their first call (modules/Crypto/Crypto_Libraries.h): only their headers
# are needed to build it; the tests and benchmarks that call them link them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

find_package(OpenSSL 3.0 REQUIRED)

# The GUI: Dear ImGui 1.86 (its static library brings no back ends we use),
# GLFW 3.3, the system's OpenGL library (which exports every core entry
# point) and stb for the window icon and frame captures.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
