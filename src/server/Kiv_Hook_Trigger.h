#pragma once
// One hook event as the code that fires it describes it; the server's hook
// runner decides which hooks it starts. In memory only.
#include "protocol/Kiv_Hooks.h"
#include "repo/Kiv_Flags.h"

struct Kiv_Hook_Trigger {
    Kiv_Hook_Type type = Kiv_Hook_Type::ANY;  // never ANY for an event
    u32 project_id = 0;
    u32 branch_id = 0;
    u32 cl_id = 0;
    u32 cl_revision = 0;  // 0: the committed revision
    u32 user_id = 0;      // 0 none, 0xFFFFFFFF the bot user
    union {
        u8 flag_id;         // BUILD_FLAG
        bool set_manually;  // STABLE: a user set it, not the build flags
    };
    Kiv_Build_Flag_State flag_state = Kiv_Build_Flag_State::NONE;  // BUILD_FLAG

    Kiv_Hook_Trigger() : flag_id(0) {}
};
