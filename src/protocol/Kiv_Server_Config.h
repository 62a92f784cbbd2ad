#pragma once
// The server's settings: kiv_server.cfg (text, under "config") and the
// SERVER_CONFIG messages (binary). The record owns its port text and hooks.
#include "App_Version/App_Version.h"
#include "Base/Context.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "protocol/Kiv_Hooks.h"
#include "protocol/Kiv_Protocol.h"

// The log level arrives from peers and files: its description lets readers
// tell a level from a byte that names none. Declared before any record that
// holds one.
DV_ENUM_INFO(Kiv_Log_Level, (DEBUG, 0), (INFO, 1), (WARN, 2), (ERROR, 3))

DV_ENUM(Kiv_Check_Integrity_Condition, u8, (NEVER, 0), (ON_VERSION_UPGRADE, 1))

// clang-format off
DV_RECORD(Kiv_Server_Config,
    (u64, uid, "dv"),                  // made at the first start, never changed
    (App_Version, version, "dv"),      // the program that last ran the folder
    (std::string, port, "dv"),         // decimal text
    (Kiv_Check_Integrity_Condition, check_integrity, "dv", = Kiv_Check_Integrity_Condition::ON_VERSION_UPGRADE),
    (Kiv_Log_Level, log_level, "dv", = Kiv_Log_Level::INFO),
    (bool, firewall_enabled, "dv", = true),
    (bool, use_ipv6, "dv"),
    (Array<Kiv_Hook>, hooks, "dv"),
    (bool, hooks_enabled, "dv", = true))
// clang-format on

// The file's whole text: the header line and the record under "config".
std::string kiv_server_config_text(const Kiv_Server_Config &config);
Kiv_Server_Config kiv_server_config_copy(const Kiv_Server_Config &config);
bool operator==(const Kiv_Hook &a, const Kiv_Hook &b);
bool operator==(const Kiv_Server_Config &a, const Kiv_Server_Config &b);
std::string_view kiv_server_config_tprint(const Kiv_Server_Config &config);
struct Kiv_Config_Validity {
    bool valid = false;
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
};
Kiv_Config_Validity kiv_server_config_is_valid(const Kiv_Server_Config &config);
