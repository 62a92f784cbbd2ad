// Compiled by the build-error tests: each broken description must stop the
// build with its message; without a BROKEN_* define the file compiles.
#include "Dv_Serialization/Dv_Serialization.h"

DV_ENUM(Be_Type, u8, (FIRST, 0), (SECOND, 1))
DV_UNION(Be_Data, (u32, first), (u64, second))

#if defined(BROKEN_SELECTOR)
DV_RECORD(Be_Message, (Be_Type, type, "dv"), (Be_Data, data, "dv,union:Type"))
#else
DV_RECORD(Be_Message, (Be_Type, type, "dv"), (Be_Data, data, "dv,union:type"))
#endif

#if defined(BROKEN_NOTE)
DV_RECORD(Be_Noted, (u32, count, "dv,cvs"))
#endif

DV_RECORD(Be_Unnoted, (u32, kept_in_memory, ()))

bool encode(Dv_Out out, s64 *offset, const Be_Message &m, const Be_Unnoted &u) {
#if defined(BROKEN_NO_MEMBERS)
    if (!write_binary(out, offset, u)) return false;
#endif
    (void)u;
    return write_binary(out, offset, m);
}
