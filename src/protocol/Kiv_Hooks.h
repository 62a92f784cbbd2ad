#pragma once
// Server hooks: outside commands the server runs when changelists are
// shelved, committed, flagged or become stable. Stored in kiv_server.cfg and
// sent whole in SERVER_CONFIG messages.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"

// ANY is fired by every event, the others only by their own.
DV_ENUM(Kiv_Hook_Type, u8, (ANY, 0), (SHELVE, 1), (COMMIT, 2), (BUILD_FLAG, 3), (STABLE, 4))

// clang-format off
DV_RECORD(Kiv_Hook,
    (Kiv_Hook_Type, type, "dv"),
    (std::string, conditions, "dv"),         // empty: always
    (std::string, command, "dv"),            // with $ variables
    (std::string, working_directory, "dv"),  // empty: the server's own folder
    (bool, enabled, "dv", = true))
// clang-format on

// "Any", "Shelve", ...: the name the hooks editor, the log and the payload
// file show; empty above STABLE.
std::string_view kiv_hook_type_name(Kiv_Hook_Type type);
