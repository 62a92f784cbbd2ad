/*
 * Maps each hook type to a fixed display name; a value outside the enumeration gets an empty
 * string.
 */
#include "protocol/Kiv_Hooks.h"

std::string_view kiv_hook_type_name(Kiv_Hook_Type type) {
    switch (type) {
        case Kiv_Hook_Type::ANY: return "Any";
        case Kiv_Hook_Type::SHELVE: return "Shelve";
        case Kiv_Hook_Type::COMMIT: return "Commit";
        case Kiv_Hook_Type::BUILD_FLAG: return "Build Flag";
        case Kiv_Hook_Type::STABLE: return "Stable";
    }
    return "";
}
