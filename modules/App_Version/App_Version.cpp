/*
 * Prints versions and orders them field by field, since `full` holds rc in its highest bits and
 * would rank by that first.
 */
#include "App_Version/App_Version.h"

#include "Base/Format.h"

std::string_view app_version_tprint(App_Version v) {
    if (v.rc == 0) return tprint("%.%.%", v.major, v.minor, v.patch);
    return tprint("%.%.%.rc-%", v.major, v.minor, v.patch, v.rc);
}

// -1, 0 or 1. Candidates move down by one so that rc 0 becomes the largest.
static int compare(App_Version a, App_Version b) {
    if (a.major != b.major) return a.major > b.major ? 1 : -1;
    if (a.minor != b.minor) return a.minor > b.minor ? 1 : -1;
    if (a.patch != b.patch) return a.patch > b.patch ? 1 : -1;
    // In 16 bits rc 0 wraps to 65535 while rc 2 becomes 1, so 1.0.0 ranks above 1.0.0.rc-2.
    u16 ra = (u16)(a.rc - 1);
    u16 rb = (u16)(b.rc - 1);
    if (ra != rb) return ra > rb ? 1 : -1;
    return 0;
}

bool app_version_greater_or_equal(App_Version a, App_Version b) {
    if (a.full == b.full) return true;
    return compare(a, b) > 0;
}

bool operator>(App_Version a, App_Version b) { return compare(a, b) > 0; }
