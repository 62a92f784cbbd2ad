// Compiled by the union build-error tests: a tagged union whose selector
// values and alternatives do not match one to one must not build where it is
// expanded; without a BROKEN_* define the file compiles.
#include "Dv_Serialization/Dv_Serialization.h"

#if defined(BROKEN_MISSING_ALTERNATIVE)
DV_ENUM(Bu_Type, u8, (FIRST, 1), (SECOND, 2), (THIRD, 3))
#else
DV_ENUM(Bu_Type, u8, (FIRST, 1), (SECOND, 2))
#endif

#if defined(BROKEN_EXTRA_ALTERNATIVE)
DV_UNION(Bu_Data, (u32, first), (u64, second), (u16, third))
#else
DV_UNION(Bu_Data, (u32, first), (u64, second))
#endif

DV_RECORD(Bu_Message, (u64, id, "dv"), (Bu_Type, type, "dv"), (Bu_Data, data, "dv,union:type"))
DV_RECORD(Bu_Plain, (u64, id, "dv"), (Bu_Type, type, "dv"))

u64 active_value(const Bu_Message &m, const Bu_Plain &p) {
    u64 v = 0;
    kiv_expand_union(m, [&](const auto &alternative) { v = (u64)alternative; });
#if defined(BROKEN_NO_UNION)
    kiv_expand_union(p, [&](const auto &) {});
#endif
    (void)p;
    return v;
}
