#pragma once
// A server folder prepared with the repository model before "kiv server"
// starts on it: project "Game" (id 1) with branch "main" (id 1), committed
// changelist 1 naming assets 1 "art/" (a folder), 2 "art/a.bin", 3
// "art/b.txt", 4 "level.map" and 5 "notes.txt", their content stored in two
// chunk files, and shelved changelists added by each test. Users log in over
// loopback with the program's own connection code.
#include <cstring>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "users/Kiv_Vault.h"

#include "Kiv_Chunk_Writer.h"
#include "Kiv_Test_Server.h"
#include "repo_fixture.h"

inline Array<u8> world_content(s64 size, u32 seed) { return test_content(size, seed); }

struct World_Asset {
    u32 asset_id;
    Array<u8> bytes;
    s32 chunk = 0;  // chunk file of the revision it is stored in
};

// What one stored asset looks like on disk.
struct Stored_Asset {
    u32 asset_id = 0;
    Array<u8> content;
    std::string stored;  // the bytes of its chunk file range
    Kiv_Changelist_Manifest_Entry entry;
};

struct World : Repo_Fixture {
    Kiv_Project_Db db;
    Kiv_Project *project = nullptr;
    Kiv_Branch *main = nullptr;
    Table<u64, Stored_Asset> stored;  // by (cl_id << 32 | asset_id)

    World() {
        const Test_Tls_Files &tls = test_tls_files();
        EXPECT_TRUE(copy_file(tls.key_path, root + "ssl_private_key.pem", true));
        EXPECT_TRUE(copy_file(tls.certificate_path, root + "ssl_certificate.pem", true));
        set_file_permissions(root + "ssl_private_key.pem", 0600);
        project = add_project(&db, "Game");
        main = add_branch(project, "main");
        Array<World_Asset> first;
        first.push_back({2, world_content(300000, 2), 0});
        first.push_back({3, world_content(5000, 3), 0});
        first.push_back({5, world_content(0, 5), 0});
        first.push_back({4, world_content(100000, 4), 1});
        Kiv_Changelist *cl = commit_cl(
            project, main, {{1, "art/"}, {2, "art/a.bin"}, {3, "art/b.txt"}, {4, "level.map"}, {5, "notes.txt"}}, {});
        EXPECT_TRUE(kiv_project_save_cl_revision(project, *cl, cl->committed_revision));
        store(cl->id, 1, first);
        // The asset database as the branch's commits build it.
        EXPECT_TRUE(kiv_asset_db_update_from_cl(&main->asset_db, *cl));
        main->asset_db.built_from_head_cl_id = cl->id;
        EXPECT_TRUE(kiv_asset_db_save(&main->asset_db, kiv_project_get_branch_path_talloc(project, 1)));
    }

    static Array<Kiv_Asset_Change> change_list(const Array<World_Asset> &assets, Kiv_Asset_Change_Type type) {
        Array<Kiv_Asset_Change> out;
        for (const World_Asset &a : assets) {
            Kiv_Asset_Change ch;
            ch.asset_id = a.asset_id;
            ch.type = type;
            ch.size = (s64)a.bytes.size();
            ch.checksum = kiv_content_checksum(a.bytes.data(), (s64)a.bytes.size());
            out.push_back(ch);
        }
        return out;
    }

    // Writes the assets into the revision's chunk files (each asset into the
    // chunk it names, in order) and adds the manifest.
    void store(u32 cl_id, u32 revision, const Array<World_Asset> &assets) {
        Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
        ASSERT_TRUE(cl);
        Kiv_Changelist_Revision *r = cl->state == Kiv_Changelist_State::COMMITTED
                                         ? &cl->committed_revision
                                         : kiv_project_get_cl_revision(project, cl, revision);
        ASSERT_TRUE(r);
        r->changes = change_list(assets, Kiv_Asset_Change_Type::ADD);
        if (cl->state == Kiv_Changelist_State::COMMITTED) {
            ASSERT_TRUE(kiv_project_save_cl(project, *cl));
        }
        ASSERT_TRUE(kiv_project_save_cl_revision(project, *cl, *r));
        std::string folder(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, ""));
        Kiv_Changelist_Manifest m;
        m.shelf_id = {cl_id, revision};
        s32 chunks = 0;
        for (const World_Asset &a : assets) chunks = std::max(chunks, a.chunk + 1);
        for (s32 chunk = 0; chunk < chunks; chunk++) {
            std::string part = folder + sprint("part%/", chunk);
            Kiv_Chunk_Writer w;
            ASSERT_TRUE(kiv_chunk_writer_open(&w, part));
            for (const World_Asset &a : assets) {
                if (a.chunk != chunk) {
                    continue;
                }
                Kiv_Changelist_Manifest_Entry e;
                e.asset_id = a.asset_id;
                s32 ignored = 0;
                ASSERT_TRUE(kiv_chunk_writer_begin_asset(&w, (s64)a.bytes.size(), &ignored, &e.offset));
                e.chunk = chunk;
                if (!a.bytes.empty()) {
                    ASSERT_TRUE(kiv_chunk_writer_compress(&w, a.bytes.data(), (s64)a.bytes.size(), true));
                }
                e.size = kiv_chunk_writer_end_asset(&w);
                ASSERT_GE(e.size, 0);
                m.entries.push_back(e);
            }
            ASSERT_TRUE(kiv_chunk_writer_close(&w));
            ASSERT_TRUE(move_file(part + "0", folder + sprint("%", chunk), true));
            delete_directory_recursive(part);
        }
        for (const Kiv_Changelist_Manifest_Entry &e : m.entries) {
            Stored_Asset s;
            s.asset_id = e.asset_id;
            s.entry = e;
            for (const World_Asset &a : assets)
                if (a.asset_id == e.asset_id) s.content = a.bytes;
            std::string chunk_bytes = read_text_file(folder + sprint("%", e.chunk));
            s.stored = chunk_bytes.substr((size_t)e.offset, (size_t)e.size);
            stored[(u64)cl_id << 32 | e.asset_id] = std::move(s);
        }
        ASSERT_TRUE(kiv_project_add_manifest(project, std::move(m)));
    }

    // A changelist shelved by the owner with one revision holding the assets as modifications.
    u32 shelve(u32 owner, const Array<World_Asset> &assets, std::initializer_list<Test_Rename> renames = {}) {
        Kiv_Changelist *cl = shelve_cl(project, main, owner);
        EXPECT_TRUE(cl);
        if (!cl) return 0;
        Kiv_Changelist_Revision r;
        r.revision = 1;
        r.owner = owner;
        r.comment = sprint("shelf %", cl->id);
        for (const Test_Rename &n : renames) r.renames.push_back(Kiv_Asset_Rename{n.asset_id, n.true_name});
        EXPECT_TRUE(kiv_project_save_cl_revision(project, *cl, r));
        cl->revisions.push_back(std::move(r));
        store(cl->id, 1, assets);
        Kiv_Changelist_Revision *stored_revision = kiv_project_get_cl_revision(project, cl, 1);
        for (Kiv_Asset_Change &ch : stored_revision->changes) ch.type = Kiv_Asset_Change_Type::MOD;
        EXPECT_TRUE(kiv_project_save_cl_revision(project, *cl, *stored_revision));
        return cl->id;
    }

    // Everything saved so that the server reads what the repository holds.
    void save() {
        give_paths_to_named_assets(project);
        ASSERT_TRUE(kiv_project_save(project));
        ASSERT_TRUE(kiv_project_db_save(&db, root));
    }
};

// ---- Sessions --------------------------------------------------------------------

constexpr App_Version WORLD_CLIENT_VERSION = {1, 0, 5, 0};

inline Kiv_Command_Request world_request(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// One logged-in user on its own connection.
struct Session {
    Test_Client client;
    u32 user_id = 0;
    Kiv_Command_Response response;

    Kiv_Command_Response &send(Kiv_Command_Request request) {
        response = Kiv_Command_Response{};
        bool answered = client.send(std::move(request), &response);
        EXPECT_TRUE(answered);
        if (!answered) response.error = Kiv_Command_Error::INTERNAL_ERROR;
        return response;
    }
    // The next response of a request answered more than once.
    Kiv_Command_Response &next() {
        response = Kiv_Command_Response{};
        bool answered = client.wait_response(&response);
        EXPECT_TRUE(answered);
        return response;
    }
    // Every notification sent before a round trip made now has arrived.
    void sync() { send(world_request(Kiv_Command_Type::LOGOUT)); }
    Array<Kiv_Notification> take_notifications() {
        sync();
        Array<Kiv_Notification> out = std::move(client.notifications);
        client.notifications.clear();
        return out;
    }
    void current_changelist(Kiv_Full_Changelist_Id at) {
        Kiv_Notification n;
        n.type = Kiv_Notification_Type::CURRENT_CHANGELIST;
        n.data.current_changelist.full_cl_id = at;
        kiv_connection_push_notification(client.c, &n);
        sync();
    }
};

inline bool world_login(Session *s, std::string_view port, std::string_view email, u64 machine,
                        Kiv_Full_Changelist_Id at) {
    if (!s->client.connect("127.0.0.1", port)) return false;
    Kiv_Command_Request start;
    start.type = Kiv_Command_Type::LOGIN_START;
    start.data.login_start.email = std::string(email);
    start.data.login_start.machine_id = machine;
    start.data.login_start.app_version = WORLD_CLIENT_VERSION;
    Kiv_Command_Response r;
    if (!s->client.send(start, &r) || r.error != Kiv_Command_Error::NONE) return false;
    s->user_id = r.data.login_start.user_id;
    Kiv_Command_Request login;
    login.type = Kiv_Command_Type::LOGIN;
    login.data.login.machine_id = machine;
    login.data.login.hash = Kiv_Auth_Hash{machine, 2, 3, 4};
    login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
    login.data.login.full_cl_id = at;
    if (!s->client.send(login, &r) || r.error != Kiv_Command_Error::NONE) return false;
    s->client.c->state = Kiv_Connection_State::AUTHENTICATED;
    s->client.c->auth_token.machine_id = machine;
    s->client.c->auth_token.hash = kiv_server_rehash(r.data.login.new_token_hash);
    s->client.c->auth_token.time_expires = r.data.login.time_expires;
    return true;
}

struct World_User {
    const char *email;
    Kiv_User_Role role;
};

// The server on the world's folder, its administrator (user 1, who also
// made project 2 "alpha") and the users given, as ids 2, 3 ...
struct World_Server {
    Test_Server server;
    Session admin;
    Array<std::unique_ptr<Session>> users;

    bool start(World &world, std::initializer_list<World_User> others, Kiv_Full_Changelist_Id at = {1, 1, 1}) {
        world.save();
        server.folder = world.root;
        if (!server.start()) return false;
        if (!world_login(&admin, server.port, "ada@example.com", 100, at)) return false;
        u64 machine = 101;
        for (const World_User &u : others) {
            Kiv_Command_Request add = world_request(Kiv_Command_Type::USER_ADD);
            add.data.user_add.user_data.email = u.email;
            add.data.user_add.user_data.username = std::string(u.email, strchr(u.email, '@'));
            add.data.user_add.user_data.role = u.role;
            if (admin.send(add).error != Kiv_Command_Error::NONE) return false;
            users.push_back(std::make_unique<Session>());
            if (!world_login(users.back().get(), server.port, u.email, machine++, at)) return false;
        }
        admin.take_notifications();
        for (auto &u : users) u->take_notifications();
        return true;
    }
    Session &user(size_t i) { return *users[i]; }
};

// The stored bytes of an asset decoded back to its content.
inline Array<u8> world_decode(std::string_view stored) {
    Kiv_Decompressor d = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS);
    Array<u8> out;
    size_t at = 0;
    while (at + 4 <= stored.size()) {
        u32 n;
        memcpy(&n, stored.data() + at, 4);
        at += 4;
        Kiv_Decompressed block = kiv_decompress(&d, (const u8 *)stored.data() + at, (s32)n);
        if (!block.ok) break;
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
        at += n;
    }
    kiv_decompressor_free(&d);
    return out;
}

// Gets the assets of one revision over the session and returns their stored
// bytes by asset id, as the download delivered them.
inline Table<u32, std::string> world_download(Session &s, Kiv_Shelf_Id shelf, const Array<u32> &asset_ids,
                                              s64 *pages = nullptr) {
    Table<u32, std::string> out;
    Kiv_Command_Request begin = world_request(Kiv_Command_Type::GET_BEGIN);
    begin.data.get_begin = {1, 1, shelf, (s64)asset_ids.size()};
    EXPECT_EQ(s.send(begin).error, Kiv_Command_Error::NONE);
    Kiv_Command_Request update = world_request(Kiv_Command_Type::GET_UPDATE);
    for (size_t i = 0; i < asset_ids.size(); i++) {
        update.data.get_update.transfer_ids.push_back((s64)i + 1);
        update.data.get_update.shelve_assets.push_back(Kiv_Shelve_Asset{shelf.cl_id, shelf.cl_revision, asset_ids[i]});
    }
    Kiv_Command_Response &sizes = s.send(update);
    EXPECT_EQ(sizes.error, Kiv_Command_Error::NONE);
    if (sizes.error != Kiv_Command_Error::NONE) return out;
    s64 total = 0;
    for (s64 size : sizes.data.get_update.transfer_sizes) total += size;
    Table<s64, std::string> by_transfer;
    s64 got = 0, n = 0;
    Kiv_Command_Response *page = &s.send(world_request(Kiv_Command_Type::DOWNLOAD_ASSETS));
    for (;;) {
        EXPECT_EQ(page->error, Kiv_Command_Error::NONE);
        if (page->error != Kiv_Command_Error::NONE) break;
        n++;
        const Kiv_Download_Assets_Response &d = page->data.download_assets;
        size_t at = 0;
        for (size_t i = 0; i < d.transfer_ids.size(); i++) {
            by_transfer[d.transfer_ids[i]].append((const char *)d.bytes.data() + at, (size_t)d.transfer_sizes[i]);
            at += (size_t)d.transfer_sizes[i];
            got += d.transfer_sizes[i];
        }
        EXPECT_EQ(at, d.bytes.size());
        if (got >= total && by_transfer.size() == asset_ids.size()) break;
        page = &s.next();
    }
    for (size_t i = 0; i < asset_ids.size(); i++) out[asset_ids[i]] = by_transfer[(s64)i + 1];
    if (pages) *pages = n;
    return out;
}
