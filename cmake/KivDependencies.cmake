# Debian's packages ship pkg-config files for lz4 and xxhash; OpenSSL comes
# with CMake's own find module.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# Digests, password derivation and secure random bytes (modules/Crypto).
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

find_package(OpenSSL 3.0 REQUIRED)
