#pragma once
// The vault: per user the stored form of the password and one login token
// per machine, and the server's bot token, in vault.db (binary, 0600).
//
// Forms at rest. The client sends a 32-byte hash of its password and, in
// every request, the rehash of its token. The vault keeps neither as it came:
//   password_hash = PBKDF2-HMAC-SHA256(rehash(client hash), "kiv-pw-v2" | uid | user id)
//   token hash    = SHA-256("kiv-tok-v2" | rehash(token))
// so a copy of vault.db neither logs anybody in nor gives passwords away
// cheaply. The bot token stays a plain number: an administrator fetches it
// back as it is (BOT_TOKEN_GET), so vault.db itself is readable by its owner only.
#include "users/Kiv_Auth.h"

constexpr s64 KIV_TOKEN_LIFETIME_DAYS = 3650;
// About 10 ms per derivation on a current machine.
constexpr s32 KIV_PASSWORD_ITERATIONS = 20000;

Kiv_User_Auth *kiv_vault_get(Kiv_Vault *vault, u32 user_id);
Kiv_Auth_Token *kiv_vault_get_token(Kiv_Vault *vault, u32 user_id, u64 machine_id);
// Adds an entry with no password and no tokens unless the user has one.
void kiv_vault_add(Kiv_Vault *vault, u32 user_id);
// The token of the same machine is overwritten, else the token is appended.
Kiv_Auth_Token *kiv_user_auth_add_or_replace_token(Kiv_User_Auth *auth, const Kiv_Auth_Token &token);
// Rebuilds user_id_to_index from the entries.
void kiv_vault_index(Kiv_Vault *vault);

// A raw token from the secure random source, valid for KIV_TOKEN_LIFETIME_DAYS.
Kiv_Auth_Token kiv_vault_generate_token(u64 machine_id);
u64 kiv_vault_generate_bot_token();

// What client and server both apply to a hash: four XXH64 of its 32 bytes.
Kiv_Auth_Hash kiv_server_rehash(const Kiv_Auth_Hash &hash);
// The stored forms above, from what the client sent.
Kiv_Auth_Hash kiv_vault_password_form(const Kiv_Auth_Hash &client_password_hash, u64 server_uid, u32 user_id);
Kiv_Auth_Hash kiv_vault_token_form(const Kiv_Auth_Hash &presented_token_rehash);
bool kiv_auth_hash_is_zero(const Kiv_Auth_Hash &hash);
// Constant-time comparisons of secrets.
bool kiv_auth_hash_equal(const Kiv_Auth_Hash &a, const Kiv_Auth_Hash &b);
bool kiv_secret_equal(u64 a, u64 b);
// The bot's proof: machine id XOR the first word equals a token that exists.
bool kiv_vault_bot_proof_holds(const Kiv_Vault &vault, u64 machine_id, const Kiv_Auth_Hash &hash);

// "xxxx-xxxx-xxxx-xxxx", lower-case hexadecimal.
std::string_view kiv_bot_token_tprint(u64 bot_token);

enum class Kiv_Vault_Load : u8 { LOADED, MISSING, UPGRADED, UNREADABLE };
// Reads folder + "vault.db" into an empty vault; an unreadable file leaves
// it empty (logged) and is never to be saved over.
Kiv_Vault_Load kiv_vault_load(Kiv_Vault *vault, std::string_view folder);
// Writes folder + "vault.db" atomically with mode 0600; false (logged) when
// it could not.
[[nodiscard]] bool kiv_vault_save(const Kiv_Vault *vault, std::string_view folder);
