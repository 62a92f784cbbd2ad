#include "app/Kiv_App_Login.h"

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"

static constexpr std::string_view LOGIN_DB_FILE = "kiv_login.db";
// The logins of one user; anything larger is no login list.
static constexpr s64 LOGIN_DB_MAX_BYTES = 16 << 20;

static bool matches(const Kiv_Login &l, std::string_view host, std::string_view port, std::string_view email) {
    return l.host == host && l.port == port && l.email == email;
}

static s64 find_index(Kiv_App *a, std::string_view host, std::string_view port, std::string_view email) {
    Array<Kiv_Login> &logins = a->login_db.logins;
    for (size_t i = 0; i < logins.size(); i++)
        if (matches(logins[i], host, port, email)) return (s64)i;
    return -1;
}

// The file may hold logins this run cannot read: it stays as it is.
static void refuse_file(Kiv_App *a, std::string_view path) {
    log_error("Failed to load %", path);
    log_warn("Saved logins are not written over % until it is removed", path);
    a->login_db_refused = true;
}

void kiv_app_load_login_db(Kiv_App *a) {
    std::string path = a->app_data_path + std::string(LOGIN_DB_FILE);
    Kiv_Dv_File file = kiv_read_dv(path, LOGIN_DB_MAX_BYTES);
    if (!file.read) {
        if (!file.missing) refuse_file(a, path);
        return;
    }
    File_Info info;
    // A link's own mode says nothing: the file it points to holds the tokens.
    if (get_file_info(path, &info, true) && (info.permissions & 077) != 0)
        log_warn("% can be read by other users although it holds login tokens; it should be readable by its owner only",
                 path);

    // Without a binary header the content is no login list of any version:
    // never replace it with an empty one.
    if (file.format != Dv_Format::BINARY || file.data_version == 0) {
        refuse_file(a, path);
        return;
    }
    // Older data versions are not read; their users log in with their password once more.
    if (file.data_version < CURRENT_DATA_VERSION) {
        kiv_log_file_upgrade(path, file.data_version);
        (void)kiv_app_save_login_db(a);  // best effort: logged; the old file holds nothing we read
        return;
    }
    // Newer data versions are read as this one.
    Kiv_Login_Db db;
    s64 offset = file.offset;
    bool ok = read_binary(Dv_In(file.bytes), &offset, &db);
    if (ok && file.data_version == CURRENT_DATA_VERSION) ok = offset == (s64)file.bytes.size();
    if (!ok) {
        refuse_file(a, path);
        return;
    }
    a->login_db = std::move(db);
}

bool kiv_app_save_login_db(Kiv_App *a) {
    std::string path = a->app_data_path + std::string(LOGIN_DB_FILE);
    if (a->login_db_refused || !kiv_write_dv_binary(path, a->login_db, 0600)) {
        log_error("Failed to save %", path);
        return false;
    }
    return true;
}

Kiv_Login *kiv_app_find_login(Kiv_App *a, std::string_view host, std::string_view port, std::string_view email) {
    s64 i = find_index(a, host, port, email);
    return i < 0 ? nullptr : &a->login_db.logins[(size_t)i];
}

bool kiv_app_add_login(Kiv_App *a, const Kiv_Login &login) {
    if (Kiv_Login *found = kiv_app_find_login(a, login.host, login.port, login.email)) {
        if (found->token_hash == login.token_hash) return false;
        found->token_hash = login.token_hash;
        return true;
    }
    a->login_db.logins.push_back(login);
    return true;
}

void kiv_app_forget_login(Kiv_App *a, std::string_view host, std::string_view port, std::string_view email) {
    s64 i = find_index(a, host, port, email);
    if (i < 0) return;
    Array<Kiv_Login> &logins = a->login_db.logins;
    if ((size_t)i + 1 != logins.size()) logins[(size_t)i] = std::move(logins.back());
    logins.pop_back();
}

void kiv_app_forget_logins(Kiv_App *a) { dv_free(&a->login_db.logins); }
