#pragma once
// The server folder's own files, the one home of their names (the layout of
// the repository inside it is repo/Kiv_Repo_Paths.h's). Here, below every
// layer that stores one of them.
#include <string_view>

constexpr std::string_view KIV_SERVER_CONFIG_FILE = "kiv_server.cfg";
constexpr std::string_view KIV_USER_DB_FILE = "user.db";
constexpr std::string_view KIV_VAULT_FILE = "vault.db";
constexpr std::string_view KIV_FIREWALL_FILE = "firewall.db";
constexpr std::string_view KIV_ADMIN_LOG_FILE = "admin_log.db";
// Shelves whose end may never have reached their client (server/Kiv_Server_Unanswered_Shelves.h).
constexpr std::string_view KIV_UNANSWERED_SHELVES_FILE = "unanswered_shelves.db";
// Hook payload files.
constexpr std::string_view KIV_SERVER_TEMP_FOLDER = "temp/";
