/*
 * Holds login secrets per user id, derives their stored forms and moves them to and from one
 * binary file. Entries lie in an array, and a map from user id to position serves the lookups, so
 * the two must change together: adding updates both, loading rebuilds the map. A presented
 * password hash or token goes through the same derivation as the stored one before the two are
 * compared in constant time.
 */
#include "users/Kiv_Vault.h"

#include <cstring>
#include <xxhash.h>

#include "Crypto/Crypto.h"
#include "Platform/Platform_File.h"
#include "users/Kiv_Server_Files.h"

// Client and server rehash alike; a vault only verifies with the seeds it was written with.
static constexpr u64 REHASH_SEEDS[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                        0x27D4EB2F165667C5ull};
// Both tags are hashed into the stored forms, so changing one makes the forms already in a vault
// stop matching.
static constexpr std::string_view PASSWORD_TAG = "kiv-pw-v2";
static constexpr std::string_view TOKEN_TAG = "kiv-tok-v2";

Kiv_User_Auth *kiv_vault_get(Kiv_Vault *vault, u32 user_id) {
    auto it = vault->user_id_to_index.find(user_id);
    if (it == vault->user_id_to_index.end()) return nullptr;
    // Points into the array, so a later kiv_vault_add may move the entry; fetch it again after
    // adding users.
    return &vault->user_auths[(size_t)it->second];
}

Kiv_Auth_Token *kiv_vault_get_token(Kiv_Vault *vault, u32 user_id, u64 machine_id) {
    Kiv_User_Auth *auth = kiv_vault_get(vault, user_id);
    if (!auth) return nullptr;
    for (Kiv_Auth_Token &t : auth->tokens)
        if (t.machine_id == machine_id) return &t;
    return nullptr;
}

void kiv_vault_add(Kiv_Vault *vault, u32 user_id) {
    if (kiv_vault_get(vault, user_id)) return;
    Kiv_User_Auth auth;
    auth.user_id = user_id;
    vault->user_auths.push_back(std::move(auth));
    // Taken after the append, so the first user gets 1 - 1 = 0.
    vault->user_id_to_index[user_id] = (s64)vault->user_auths.size() - 1;
}

// Keeps one token per machine: a new login there ends the old token. The returned pointer holds
// until the next append to this user's tokens.
Kiv_Auth_Token *kiv_user_auth_add_or_replace_token(Kiv_User_Auth *auth, const Kiv_Auth_Token &token) {
    for (Kiv_Auth_Token &t : auth->tokens) {
        if (t.machine_id == token.machine_id) {
            t = token;
            return &t;
        }
    }
    auth->tokens.push_back(token);
    return &auth->tokens.back();
}

// Clearing first drops ids whose entry is gone. If an id occurs twice, the later entry wins.
void kiv_vault_index(Kiv_Vault *vault) {
    vault->user_id_to_index.clear();
    for (size_t i = 0; i < vault->user_auths.size(); i++)
        vault->user_id_to_index[vault->user_auths[i].user_id] = (s64)i;
}

Kiv_Auth_Token kiv_vault_generate_token(u64 machine_id) {
    Kiv_Auth_Token token;
    token.machine_id = machine_id;
    u64 words[4];
    crypto_random_bytes(std::span<u8>((u8 *)words, sizeof words));
    // This is the raw token; the form at rest comes from kiv_server_rehash followed by
    // kiv_vault_token_form.
    token.hash = {words[0], words[1], words[2], words[3]};
    // 3650 * 86400 = 315,360,000 seconds, about ten years from now.
    token.time_expires = dideri_add_seconds(current_time(), (f64)(KIV_TOKEN_LIFETIME_DAYS * 86400));
    return token;
}

u64 kiv_vault_generate_bot_token() {
    u64 value = 0;
    crypto_random_bytes(std::span<u8>((u8 *)&value, sizeof value));
    return value;
}

Kiv_Auth_Hash kiv_server_rehash(const Kiv_Auth_Hash &hash) {
    u8 bytes[32];
    memcpy(bytes, &hash, sizeof bytes);
    return {XXH64(bytes, sizeof bytes, REHASH_SEEDS[0]), XXH64(bytes, sizeof bytes, REHASH_SEEDS[1]),
            XXH64(bytes, sizeof bytes, REHASH_SEEDS[2]), XXH64(bytes, sizeof bytes, REHASH_SEEDS[3])};
}

static Kiv_Auth_Hash hash_from_bytes(const u8 *bytes) {
    Kiv_Auth_Hash h;
    memcpy(&h, bytes, sizeof h);
    return h;
}

// The salt is 9 tag bytes, 8 of the server uid and 4 of the user id, 21 in all. Equal passwords of
// two users therefore give different forms, and a stored form no longer matches if either id
// changes.
Kiv_Auth_Hash kiv_vault_password_form(const Kiv_Auth_Hash &client_password_hash, u64 server_uid, u32 user_id) {
    Kiv_Auth_Hash rehashed = kiv_server_rehash(client_password_hash);
    std::string salt(PASSWORD_TAG);
    salt.append((const char *)&server_uid, sizeof server_uid);
    salt.append((const char *)&user_id, sizeof user_id);
    u8 out[32];
    crypto_pbkdf2_sha256(crypto_bytes_of(rehashed), std::span<const u8>((const u8 *)salt.data(), salt.size()),
                         KIV_PASSWORD_ITERATIONS, out);
    return hash_from_bytes(out);
}

// Takes a token that is already rehashed, whereas kiv_vault_password_form does the rehash itself.
Kiv_Auth_Hash kiv_vault_token_form(const Kiv_Auth_Hash &presented_token_rehash) {
    Crypto_Sha256 digest = crypto_sha256(std::span<const u8>((const u8 *)TOKEN_TAG.data(), TOKEN_TAG.size()),
                                         crypto_bytes_of(presented_token_rehash));
    return hash_from_bytes(digest.bytes);
}

bool kiv_auth_hash_is_zero(const Kiv_Auth_Hash &hash) { return (hash.a | hash.b | hash.c | hash.d) == 0; }

bool kiv_auth_hash_equal(const Kiv_Auth_Hash &a, const Kiv_Auth_Hash &b) {
    return crypto_equal_constant_time(crypto_bytes_of(a), crypto_bytes_of(b));
}

bool kiv_secret_equal(u64 a, u64 b) { return crypto_equal_constant_time(crypto_bytes_of(a), crypto_bytes_of(b)); }

bool kiv_vault_bot_proof_holds(const Kiv_Vault &vault, u64 machine_id, const Kiv_Auth_Hash &hash) {
    // Both sides run, so the time does not tell whether a token exists.
    bool matches = kiv_secret_equal(machine_id ^ hash.a, vault.bot_token);
    // With no bot token set, machine id 5 and first word 5 would XOR to 0 and match, hence the
    // zero test. The single & evaluates both operands.
    return (vault.bot_token != 0) & matches;
}

std::string_view kiv_bot_token_tprint(u64 bot_token) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    char text[19];
    // Filled from the right: 16 digits and 3 dashes take indexes 18 down to 0. 0x12AB gives
    // "0000-0000-0000-12ab".
    s32 at = 18;
    for (s32 i = 0; i < 16; i++) {
        if (i > 0 && i % 4 == 0) text[at--] = '-';
        text[at--] = DIGITS[(bot_token >> (4 * i)) & 0xF];
    }
    return tprint("%", std::string_view(text, sizeof text));
}

// ---- File -----------------------------------------------------------------------

static std::string vault_path(std::string_view folder) { return std::string(folder) + std::string(KIV_VAULT_FILE); }

bool kiv_vault_save(const Kiv_Vault *vault, std::string_view folder) {
    std::string path = vault_path(folder);
    // The save makes a file of mode 0600 exactly: the rename's new inode
    // never keeps the mode of a file made by an older build or copied in.
    if (!kiv_write_dv_binary(path, *vault, 0600)) {
        log_error("Failed to save %", path);
        return false;
    }
    return true;
}

Kiv_Vault_Load kiv_vault_load(Kiv_Vault *vault, std::string_view folder) {
    std::string path = vault_path(folder);
    u32 data_version = 0;
    Dv_Load_Result r = kiv_load_dv_binary(path, vault, &data_version);
    if (r == Dv_Load_Result::MISSING) return Kiv_Vault_Load::MISSING;
    // Newer headers read in this layout: the server's own files follow kiv_server.cfg's gate.
    if (r == Dv_Load_Result::TOO_NEW) {
        Kiv_Dv_File file = kiv_read_dv(path);
        s64 offset = file.offset;
        *vault = Kiv_Vault{};
        // Decoding must end exactly at the last byte; leftover bytes mean the layout differs, and
        // the load fails.
        bool ok = file.format == Dv_Format::BINARY && read_binary(Dv_In(file.bytes), &offset, vault) &&
                  offset == (s64)file.bytes.size();
        r = ok ? Dv_Load_Result::LOADED : Dv_Load_Result::DECODE_FAILED;
    }
    if (r != Dv_Load_Result::LOADED && r != Dv_Load_Result::UPGRADED) {
        log_error("Failed to load %", path);
        *vault = Kiv_Vault{};
        // Kept apart from MISSING, so the caller can tell a damaged vault from a new server.
        return Kiv_Vault_Load::UNREADABLE;
    }
    File_Info info;
    // Masks the group and other bits: 0644 leaves 044 and warns, 0600 leaves 0. Loading goes on
    // either way.
    if (get_file_info(path, &info) && (info.permissions & 077) != 0) {
        log_warn("% can be read by other users of this machine; restrict it to its owner (chmod 600 %).", path, path);
    }
    kiv_vault_index(vault);
    if (r == Dv_Load_Result::UPGRADED) {
        (void)kiv_vault_save(vault, folder);  // logged; memory stays authoritative
        return Kiv_Vault_Load::UPGRADED;
    }
    return Kiv_Vault_Load::LOADED;
}
