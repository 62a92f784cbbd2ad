/*
 * Wraps one client connection so that a test can log in and then send shelve requests one at a
 * time. The login runs first and leaves the token on the connection; the helpers after it fill in
 * one request each and go through the same blocking send, which hands back the server's response.
 * The session remembers no shelve: the caller passes the same shelve id to the opening request and
 * to those that follow. A server error comes back in the response for the test to judge, while a
 * missing response fails the test.
 */
#pragma once
// A logged-in client of a test server, with helpers that build and send the
// requests of the shelve conversation.
#include <gtest/gtest.h>

#include "repo/Kiv_Chunk.h"
#include "users/Kiv_Vault.h"

#include "Kiv_Test_Server.h"

struct Test_Session {
    Test_Client client;
    // Set once LOGIN_START succeeds, so it can be nonzero even when the password step then fails.
    u32 user_id = 0;

    // Logs in by e-mail, setting the password on a first login; `at` is the
    // workspace's place, which a commit must match.
    bool login(const std::string &port, std::string_view email, u64 machine,
               Kiv_Auth_Hash password = Kiv_Auth_Hash{7, 2, 3, 4}, Kiv_Full_Changelist_Id at = {}) {
        if (!client.connect("127.0.0.1", port)) return false;
        Kiv_Command_Request start;
        start.type = Kiv_Command_Type::LOGIN_START;
        start.data.login_start.email = std::string(email);
        start.data.login_start.machine_id = machine;
        start.data.login_start.app_version = {1, 0, 5, 0};
        Kiv_Command_Response r;
        // No response and a refusal both give false, so a test that needs the error code can't get
        // it from here.
        if (!client.send(start, &r) || r.error != Kiv_Command_Error::NONE) return false;
        // Taken now because the second send overwrites r.
        user_id = r.data.login_start.user_id;
        Kiv_Command_Request login;
        login.type = Kiv_Command_Type::LOGIN;
        login.data.login.machine_id = machine;
        login.data.login.hash = password;
        login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
        login.data.login.full_cl_id = at;
        if (!client.send(login, &r) || r.error != Kiv_Command_Error::NONE) return false;
        // Set by hand, since these requests bypass the connection's own login. Until then the
        // client's send has to switch the state around each request that isn't a login.
        client.c->state = Kiv_Connection_State::AUTHENTICATED;
        client.c->auth_token.machine_id = machine;
        // The token is the rehash of the hash in the response, not that hash itself.
        client.c->auth_token.hash = kiv_server_rehash(r.data.login.new_token_hash);
        client.c->auth_token.time_expires = r.data.login.time_expires;
        return true;
    }

    // A missing response is recorded as a failure but doesn't stop the test: the caller gets a
    // default-constructed response.
    Kiv_Command_Response send(Kiv_Command_Request request) {
        Kiv_Command_Response r;
        EXPECT_TRUE(client.send(std::move(request), &r)) << "no response to " << enum_name(request.type);
        return r;
    }

    // The counts are only announced here and never compared with what is sent later, so a test can
    // announce 2 changes and send 1. Project and branch are always 1.
    Kiv_Command_Response begin(u64 shelve_id, u32 cl_id, s64 renames, s64 changes, s64 reverts = 0, bool commit = false,
                               std::string comment = "test shelve") {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE_BEGIN;
        Kiv_Shelve_Begin_Request &b = r.data.shelve_begin;
        b.shelve_id = shelve_id;
        b.project_id = 1;
        b.branch_id = 1;
        b.cl_id = cl_id;
        b.will_try_commit = commit;
        b.comment = std::move(comment);
        b.num_renames = renames;
        b.num_changes = changes;
        b.num_reverts = reverts;
        return send(std::move(r));
    }
    Kiv_Command_Response renames(u64 shelve_id, Array<std::string> paths) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE_RENAMES;
        r.data.shelve_renames.shelve_id = shelve_id;
        r.data.shelve_renames.new_asset_paths = std::move(paths);
        return send(std::move(r));
    }
    Kiv_Command_Response changes(u64 shelve_id, Array<Kiv_Asset_Change> changes) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE;
        r.data.shelve.shelve_id = shelve_id;
        r.data.shelve.changes = std::move(changes);
        return send(std::move(r));
    }
    // Transfers and bytes go out as given; nothing here checks that they agree.
    Kiv_Command_Response upload(u64 shelve_id, Array<Kiv_Transfer_Info> transfers, Array<u8> bytes) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::UPLOAD_ASSET;
        r.data.upload_asset.shelve_id = shelve_id;
        r.data.upload_asset.upload_transfers = std::move(transfers);
        r.data.upload_asset.bytes = std::move(bytes);
        return send(std::move(r));
    }
    Kiv_Command_Response end(u64 shelve_id) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE_END;
        r.data.shelve_end.shelve_id = shelve_id;
        return send(std::move(r));
    }
    Kiv_Command_Response abort(u64 shelve_id) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE_ABORT;
        r.data.shelve_abort.shelve_id = shelve_id;
        return send(std::move(r));
    }
};

// Size and checksum come from the content, so upload the same bytes. Empty content gives size 0
// and checksum 0 without calling the checksum function.
inline Kiv_Asset_Change test_change(u32 asset_id, const Array<u8> &content,
                                    Kiv_Asset_Change_Type type = Kiv_Asset_Change_Type::ADD) {
    Kiv_Asset_Change c;
    c.asset_id = asset_id;
    c.type = type;
    c.size = (s64)content.size();
    c.checksum = content.empty() ? 0 : kiv_content_checksum(content.data(), (s64)content.size());
    return c;
}

inline Array<u8> uploaded_content(s64 size, u32 seed) { return test_content(size, seed, "uploaded asset "); }
