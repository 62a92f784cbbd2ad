#pragma once
// The program's version: stamped into the application object, kept in files
// and exchanged at login. Only `full` is serialized.
#include <bit>

#include "Base/Types.h"

static_assert(std::endian::native == std::endian::little, "full overlays the fields little-endian");

union App_Version {
    struct {
        u16 major;
        u16 minor;
        u16 patch;
        u16 rc;  // 0 is a final release
    };
    u64 full = 0;
};
static_assert(sizeof(App_Version) == 8);

inline App_Version make_app_version(u16 major, u16 minor, u16 patch, u16 rc = 0) {
    App_Version v;
    v.full = (u64)major | (u64)minor << 16 | (u64)patch << 32 | (u64)rc << 48;
    return v;
}

// "1.0.5", or "1.0.0.rc-2" for a release candidate.
std::string_view app_version_tprint(App_Version v);

// A release ranks above all candidates of the same three numbers, so `full`
// alone does not order versions.
bool app_version_greater_or_equal(App_Version a, App_Version b);

inline bool operator==(App_Version a, App_Version b) { return a.full == b.full; }
bool operator>(App_Version a, App_Version b);
inline bool operator<(App_Version a, App_Version b) { return b > a; }
