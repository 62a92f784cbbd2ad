// The shelve conversation against a running kiv server: a revision stored
// end to end and proved block by block from its files, the incremental
// second revision, each refusal of the pipeline, and aborts that leave no
// chunk file behind.
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Revision.h"
#include "server/Kiv_Integrity.h"

#include "Kiv_Test_Session.h"

namespace {

class Shelve : public ::testing::Test {
protected:
    static Test_Server *server;
    static Test_Session *admin;
    static Test_Session *other;  // a NORMAL user
    static u64 next_shelve_id;

    static void SetUpTestSuite() {
        server = new Test_Server;
        server->folder = make_server_folder(make_test_folder("shelve_suite"));
        ASSERT_TRUE(server->start()) << server->out;
        admin = new Test_Session;
        ASSERT_TRUE(admin->login(server->port, "ada@example.com", 0x11));
        Kiv_Command_Request add;
        add.type = Kiv_Command_Type::USER_ADD;
        add.data.user_add.user_data.email = "bob@example.com";
        add.data.user_add.user_data.username = "bob";
        add.data.user_add.user_data.role = Kiv_User_Role::NORMAL;
        ASSERT_EQ(admin->send(std::move(add)).error, Kiv_Command_Error::NONE);
        other = new Test_Session;
        ASSERT_TRUE(other->login(server->port, "bob@example.com", 0x22));
    }
    static void TearDownTestSuite() {
        delete other;
        delete admin;
        delete server;
    }

    static std::string revision_folder(u32 cl_id, u32 revision) {
        // Changelists lie under cls/ in groups; find the folder by its cl file.
        Kiv_Project p;
        p.path = server->folder + "1/";
        return std::string(kiv_project_get_cl_revision_path_talloc(&p, cl_id, revision, ""));
    }

    // A refused shelve left its changelist free: it is taken again with the same revision number.
    static void expect_free_again(u64 shelve_id, u32 cl_id) {
        Kiv_Command_Response again = admin->begin(shelve_id, cl_id, 0, 0);
        EXPECT_EQ(again.error, Kiv_Command_Error::NONE);
        EXPECT_EQ(again.data.shelve_begin.cl_revision, 1u);
        EXPECT_EQ(admin->abort(shelve_id).error, Kiv_Command_Error::NONE);
    }

    // Uploads the files in requests of at most `piece` bytes each, several
    // files sharing a request where they fit.
    static void upload_all(Test_Session *s, u64 shelve_id, const Kiv_Command_Response &asked,
                           const Array<const Array<u8> *> &files, s64 piece) {
        const auto &transfers = asked.data.shelve.required_transfers;
        ASSERT_EQ(transfers.size(), files.size());
        size_t file = 0;
        s64 sent = 0;
        while (file < files.size()) {
            Array<Kiv_Transfer_Info> infos;
            Array<u8> bytes;
            while (file < files.size() && (s64)bytes.size() < piece) {
                const Array<u8> &content = *files[file];
                s64 take = std::min<s64>((s64)content.size() - sent, piece - (s64)bytes.size());
                infos.push_back(Kiv_Transfer_Info{transfers[file].transfer_id, take});
                bytes.insert(bytes.end(), content.begin() + sent, content.begin() + sent + take);
                sent += take;
                if (sent == (s64)content.size()) {
                    file++;
                    sent = 0;
                }
            }
            Kiv_Command_Response r = s->upload(shelve_id, std::move(infos), std::move(bytes));
            ASSERT_EQ(r.error, Kiv_Command_Error::NONE) << "failed transfer " << r.data.upload_asset.failed_transfer_id;
        }
    }

    // The upload requests of the files in pieces of at most `piece` bytes,
    // several files sharing a request where they fit.
    static Array<Kiv_Command_Request> upload_requests(u64 shelve_id, const Kiv_Command_Response &asked,
                                                      const Array<Array<u8>> &files, s64 piece) {
        const auto &transfers = asked.data.shelve.required_transfers;
        Array<Kiv_Command_Request> out;
        size_t file = 0;
        s64 sent = 0;
        while (file < files.size() && file < transfers.size()) {
            Kiv_Command_Request r;
            r.type = Kiv_Command_Type::UPLOAD_ASSET;
            Kiv_Upload_Asset_Request &u = r.data.upload_asset;
            u.shelve_id = shelve_id;
            while (file < files.size() && (s64)u.bytes.size() < piece) {
                const Array<u8> &content = files[file];
                s64 take = std::min<s64>((s64)content.size() - sent, piece - (s64)u.bytes.size());
                u.upload_transfers.push_back(Kiv_Transfer_Info{transfers[file].transfer_id, take});
                u.bytes.insert(u.bytes.end(), content.begin() + sent, content.begin() + sent + take);
                sent += take;
                if (sent == (s64)content.size()) {
                    file++;
                    sent = 0;
                }
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // The server logs every request at the debug level: its output is read
    // while many go, so that it never waits for the pipe.
    static void drain() { process_read_available(&server->process, &server->out, &server->err); }

    // Pushes the requests without waiting for answers (as many as the
    // connection takes), so that the server has many queued at once; their
    // answers in order. Stops early when the connection closes.
    static Array<Kiv_Command_Response> send_all(Test_Session *s, Array<Kiv_Command_Request> requests) {
        Array<Kiv_Command_Response> answers;
        Kiv_Connection *c = s->client.c;
        auto receive = [&] {
            u64 until = monotonic_nanoseconds() + 20000000000ull;
            while (monotonic_nanoseconds() < until && c->state != Kiv_Connection_State::DISCONNECTED) {
                kiv_connection_update(c);
                drain();
                Kiv_Network_Message m;
                if (kiv_network_message_deserialize(c, &m) != Kiv_Network_Message_Result::MESSAGE) continue;
                if (m.type != Kiv_Network_Message_Type::RESPONSE) continue;
                kiv_command_reset(front(&c->requests));
                pop(&c->requests);
                answers.push_back(std::move(m.response));
                return true;
            }
            return false;
        };
        size_t pushed = 0;
        for (Kiv_Command_Request &r : requests) {
            while (!kiv_connection_can_push_request(c))
                if (!receive()) return answers;
            r.id = s->client.next_id++;
            if (!kiv_connection_push_request(c, &r)) return answers;
            pushed++;
        }
        while (answers.size() < pushed && receive()) {}
        return answers;
    }

    // What the chunk file must hold: each file a stream of its own, fed in
    // the pieces it was sent in, one after the other.
    static Array<u8> compressed_in_order(const Array<Kiv_Command_Request> &requests, const Kiv_Command_Response &asked,
                                         const Array<Array<u8>> &files, Array<s64> *sizes) {
        Kiv_Compressor compressor = kiv_compressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS);
        Array<u8> out;
        size_t file = 0;
        s64 sent = 0, start = 0;
        for (const Kiv_Command_Request &r : requests) {
            s64 at = 0;
            for (const Kiv_Transfer_Info &t : r.data.upload_asset.upload_transfers) {
                if (sent == 0) {
                    kiv_compressor_reset(&compressor);
                    start = (s64)out.size();
                }
                sent += t.transfer_size;
                bool last = sent == (s64)files[file].size();
                if (t.transfer_size > 0) {
                    EXPECT_TRUE(
                        kiv_compress(&compressor, r.data.upload_asset.bytes.data() + at, t.transfer_size, &out, last));
                }
                at += t.transfer_size;
                if (last) {
                    sizes->push_back((s64)out.size() - start);
                    file++;
                    sent = 0;
                }
            }
        }
        EXPECT_EQ(file, asked.data.shelve.required_transfers.size());
        kiv_compressor_free(&compressor);
        return out;
    }

    struct Stored {
        Kiv_Changelist_Revision revision;
        Kiv_Changelist_Manifest manifest;
        Kiv_Changelist_Integrity integrity = Kiv_Changelist_Integrity::NOT_CHECKED;
        bool manifest_valid = false;
    };
    // The revision as a fresh load of the server folder sees it, and the
    // integrity check's verdict on its chunk files.
    static Stored read_back(u32 cl_id, u32 revision) {
        kiv_repo_set_server_role(true);
        Kiv_Project_Db db;
        EXPECT_TRUE(kiv_project_db_load(&db, server->folder));
        Stored out;
        Kiv_Project *project = &db.projects[0];
        Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
        EXPECT_NE(cl, nullptr);
        if (!cl) return out;
        if (Kiv_Changelist_Revision *r = kiv_project_get_cl_revision(project, cl, revision)) out.revision = *r;
        if (Kiv_Changelist_Manifest *m = kiv_project_load_manifest(project, cl_id, revision)) out.manifest = *m;
        out.manifest_valid = kiv_project_validate_manifest(project, cl_id, revision);
        Kiv_Integrity_Check check;
        kiv_integrity_check_init(&check);
        check.shelf_id = Kiv_Shelf_Id{cl_id, revision};
        u32 failed = 0;
        kiv_project_check_integrity(project, &check, 0, &out.integrity, &failed);
        kiv_integrity_check_free(&check);
        kiv_repo_set_server_role(false);
        return out;
    }

    // A shelve on a new changelist with the given files announced and their
    // content asked for; returns the SHELVE response.
    Kiv_Command_Response start_with_files(Test_Session *s, u64 shelve_id, const Array<Array<u8>> &files,
                                          u32 *cl_id = nullptr) {
        Kiv_Command_Response b = s->begin(shelve_id, 0, (s64)files.size(), (s64)files.size());
        EXPECT_EQ(b.error, Kiv_Command_Error::NONE);
        if (cl_id) *cl_id = b.data.shelve_begin.cl_id;
        Array<std::string> paths;
        for (size_t i = 0; i < files.size(); i++) paths.push_back(sprint("case%/file%.bin", shelve_id, i));
        Kiv_Command_Response ids = s->renames(shelve_id, paths);
        EXPECT_EQ(ids.error, Kiv_Command_Error::NONE);
        Array<Kiv_Asset_Change> changes;
        for (size_t i = 0; i < files.size() && i < ids.data.shelve_renames.new_asset_ids.size(); i++)
            changes.push_back(test_change(ids.data.shelve_renames.new_asset_ids[i], files[i]));
        Kiv_Command_Response r = s->changes(shelve_id, changes);
        EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
        return r;
    }
};

Test_Server *Shelve::server = nullptr;
Test_Session *Shelve::admin = nullptr;
Test_Session *Shelve::other = nullptr;
u64 Shelve::next_shelve_id = 100;

TEST_F(Shelve, ARevisionIsStoredAndProvedByteForByteThenCarriedIntoTheNext) {
    Array<u8> tiny = uploaded_content(10, 1), text = uploaded_content(70000, 2), big = uploaded_content(3000000, 3);
    Kiv_Command_Response b = admin->begin(1, 0, 3, 3);
    ASSERT_EQ(b.error, Kiv_Command_Error::NONE);
    u32 cl_id = b.data.shelve_begin.cl_id;
    EXPECT_EQ(b.data.shelve_begin.cl_revision, 1u);
    EXPECT_EQ(b.data.shelve_begin.state, Kiv_Changelist_State::CREATED);

    // Three paths announced, sent as 2 + 1.
    Kiv_Command_Response ids1 = admin->renames(1, {"Art/Hero/Body.PNG", "Docs/Readme.TXT"});
    ASSERT_EQ(ids1.error, Kiv_Command_Error::NONE);
    Kiv_Command_Response ids2 = admin->renames(1, {"big.bin"});
    ASSERT_EQ(ids2.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(ids1.data.shelve_renames.new_asset_ids.size(), 2u);
    u32 body = ids1.data.shelve_renames.new_asset_ids[0], readme = ids1.data.shelve_renames.new_asset_ids[1];
    u32 big_id = ids2.data.shelve_renames.new_asset_ids[0];
    // Folders got their ids first.
    EXPECT_GT(body, 2u);

    Kiv_Command_Response asked =
        admin->changes(1, {test_change(body, tiny), test_change(readme, text), test_change(big_id, big)});
    ASSERT_EQ(asked.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(asked.data.shelve.required_transfers.size(), 3u);
    // The 10-byte file and the start of the next share the first request;
    // the 3 MB file spans many.
    upload_all(admin, 1, asked, {&tiny, &text, &big}, 60000);
    Kiv_Command_Response end = admin->end(1);
    ASSERT_EQ(end.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(end.data.shelve_end.cl_revision, 1u);
    EXPECT_EQ(end.data.shelve_end.cl_id, 0u);

    Stored first = read_back(cl_id, 1);
    EXPECT_EQ(first.integrity, Kiv_Changelist_Integrity::PASSED);
    EXPECT_TRUE(first.manifest_valid);
    ASSERT_EQ(first.manifest.entries.size(), 3u);
    EXPECT_EQ(first.revision.changes.size(), 3u);
    bool named = false;
    for (const Kiv_Asset_Rename &r : first.revision.renames)
        named = named || (r.asset_id == body && r.true_name == "Body.PNG");
    EXPECT_TRUE(named);
    // The chunk file holds exactly the entries' blocks, back to back; each
    // block decodes and the whole proves the checksum.
    {
        std::string chunk = read_text_file(revision_folder(cl_id, 1) + "0");
        s64 expected_end = 0;
        for (const auto &e : first.manifest.entries) {
            EXPECT_EQ(e.offset, expected_end);
            expected_end += e.size;
        }
        EXPECT_EQ((s64)chunk.size(), expected_end);
        const auto &e = first.manifest.entries[2];
        ASSERT_EQ(e.asset_id, big_id);
        Kiv_Decompressor d = kiv_decompressor_alloc(64, 4);
        Array<u8> decoded;
        s64 at = e.offset;
        while (at < e.offset + e.size) {
            u32 n = (u8)chunk[at] | (u8)chunk[at + 1] << 8 | (u8)chunk[at + 2] << 16 | (u32)(u8)chunk[at + 3] << 24;
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, (u32)KIV_MAX_STORED_BLOCK_SIZE);
            Kiv_Decompressed block = kiv_decompress(&d, (const u8 *)chunk.data() + at + 4, (s32)n);
            ASSERT_TRUE(block.ok);
            decoded.insert(decoded.end(), block.bytes.begin(), block.bytes.end());
            at += 4 + n;
        }
        kiv_decompressor_free(&d);
        EXPECT_EQ(at, e.offset + e.size);
        EXPECT_TRUE(decoded == big);
    }

    // The next revision changes one file: only it is uploaded, the other two
    // are copied behind it from the first revision.
    Array<u8> text2 = uploaded_content(50000, 9);
    Kiv_Command_Response b2 = admin->begin(2, cl_id, 0, 3);
    ASSERT_EQ(b2.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(b2.data.shelve_begin.cl_revision, 2u);
    Kiv_Command_Response asked2 = admin->changes(
        2, {test_change(body, tiny), test_change(readme, text2, Kiv_Asset_Change_Type::MOD), test_change(big_id, big)});
    ASSERT_EQ(asked2.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(asked2.data.shelve.required_transfers.size(), 1u);
    EXPECT_EQ(asked2.data.shelve.required_transfers[0].asset_id, readme);
    upload_all(admin, 2, asked2, {&text2}, 60000);
    ASSERT_EQ(admin->end(2).data.shelve_end.cl_revision, 2u);

    Stored second = read_back(cl_id, 2);
    EXPECT_EQ(second.integrity, Kiv_Changelist_Integrity::PASSED);
    EXPECT_TRUE(second.manifest_valid);
    ASSERT_EQ(second.manifest.entries.size(), 3u);
    EXPECT_EQ(second.manifest.entries[0].asset_id, readme);
    EXPECT_EQ(second.revision.changes.size(), 3u);
    EXPECT_EQ(second.revision.renames.size(), 3u);  // carried from the first
}

TEST_F(Shelve, EachRefusalOfTheUploadsAnswersItsCodeAndAbortsTheShelve) {
    Array<Array<u8>> files = {uploaded_content(100, 4), uploaded_content(100, 5)};
    struct Case {
        const char *what;
        bool shift_shelve_id;
        Array<Kiv_Transfer_Info> (*transfers)(const Kiv_Command_Response &);
        s64 bytes;
        Kiv_Command_Error want;
        bool aborted;
    };
    const Case cases[] = {
        {"wrong transfer id", false,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[1].transfer_id, 100}};
         },
         100, Kiv_Command_Error::TRANSFER_UNEXPECTED_ID, true},
        {"too big", false,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[0].transfer_id, 101}};
         },
         101, Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG, true},
        {"more sizes than bytes", false,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[0].transfer_id, 100}};
         },
         50, Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG, true},
        {"negative size", false,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[0].transfer_id, -1}};
         },
         0, Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG, true},
        {"too small", false,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[0].transfer_id, 60},
                                             {r.data.shelve.required_transfers[1].transfer_id, 40}};
         },
         100, Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL, true},
        {"bad checksum", false,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[0].transfer_id, 100}};
         },
         100, Kiv_Command_Error::TRANSFER_FAILED_CHECKSUM, true},
        {"unknown shelve", true,
         [](const Kiv_Command_Response &r) {
             return Array<Kiv_Transfer_Info>{{r.data.shelve.required_transfers[0].transfer_id, 100}};
         },
         100, Kiv_Command_Error::SHELVE_NOT_FOUND, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u64 shelve_id = next_shelve_id++;
        u32 cl_id = 0;
        Kiv_Command_Response asked = start_with_files(admin, shelve_id, files, &cl_id);
        ASSERT_EQ(asked.data.shelve.required_transfers.size(), 2u);
        // A first file whose upload went through, so the chunk file exists.
        Array<u8> bytes(files[0].begin(), files[0].end());
        bytes.resize((size_t)std::max<s64>(c.bytes, 0));
        if (std::string(c.what) == "bad checksum") bytes[7] ^= 1;
        Kiv_Command_Response r =
            admin->upload(c.shift_shelve_id ? shelve_id + 1000 : shelve_id, c.transfers(asked), bytes);
        EXPECT_EQ(r.error, c.want);
        if (c.aborted) {
            EXPECT_NE(r.data.upload_asset.failed_transfer_id, 0);
        }
        // An aborted shelve is gone; one that was not can still be aborted.
        EXPECT_EQ(admin->abort(shelve_id).error,
                  c.aborted ? Kiv_Command_Error::SHELVE_NOT_FOUND : Kiv_Command_Error::NONE);
        EXPECT_FALSE(file_exists(revision_folder(cl_id, 1) + "0"));
        expect_free_again(shelve_id, cl_id);
    }
}

TEST_F(Shelve, RefusedRequestsOfTheOtherStepsChangeNothing) {
    u64 shelve_id = next_shelve_id++;
    Kiv_Command_Response b = admin->begin(shelve_id, 0, 1, 1);
    ASSERT_EQ(b.error, Kiv_Command_Error::NONE);
    u32 cl_id = b.data.shelve_begin.cl_id;
    const char *bad_paths[] = {"a/../b",
                               "..",
                               "./a",
                               "/etc/passwd",
                               "c:/x",
                               "a//b",
                               "a\x01"
                               "b",
                               "",
                               "a/b\\c",
                               "x/"};
    for (const char *path : bad_paths) {
        std::string p(path);
        if (p == "x/") p = std::string(300, 'n');  // an over-long name
        EXPECT_EQ(admin->renames(shelve_id, {p}).error, Kiv_Command_Error::SHELVE_CANNOT_UPDATE) << p;
    }
    // Nothing was taken: the one announced path still moves the shelve on.
    Kiv_Command_Response ids = admin->renames(shelve_id, {"ok/file.txt"});
    ASSERT_EQ(ids.error, Kiv_Command_Error::NONE);
    u32 asset = ids.data.shelve_renames.new_asset_ids[0];
    Kiv_Asset_Change negative = test_change(asset, uploaded_content(10, 1));
    negative.size = -5;
    EXPECT_EQ(admin->changes(shelve_id, {negative}).error, Kiv_Command_Error::INTERNAL_ERROR);
    Kiv_Asset_Change unknown = test_change(1000000, uploaded_content(10, 1));
    EXPECT_EQ(admin->changes(shelve_id, {unknown}).error, Kiv_Command_Error::INVALID_ASSET_ID);
    EXPECT_EQ(admin->changes(shelve_id + 1000, {}).error, Kiv_Command_Error::SHELVE_NOT_FOUND);
    // Ending before the asked-for upload arrived is refused.
    ASSERT_EQ(admin->changes(shelve_id, {test_change(asset, uploaded_content(10, 1))}).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(admin->end(shelve_id).error, Kiv_Command_Error::SHELVE_CANNOT_UPDATE);

    // Another user's changelist, and one being shelved.
    EXPECT_EQ(other->begin(next_shelve_id++, cl_id, 0, 0).error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER);
    EXPECT_EQ(admin->begin(next_shelve_id++, cl_id, 0, 0).error, Kiv_Command_Error::CHANGELIST_BEING_SHELVED);
    // Counts are hints, never allocation sizes; negative ones are refused.
    EXPECT_EQ(admin->begin(next_shelve_id++, 0, -1, 0).error, Kiv_Command_Error::INTERNAL_ERROR);
    u64 huge = next_shelve_id++;
    EXPECT_EQ(admin->begin(huge, 0, 0, (s64)1 << 60).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(admin->abort(huge).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(admin->abort(shelve_id).error, Kiv_Command_Error::NONE);
}

TEST_F(Shelve, AnAbortAfterUploadsLeavesNoChunkFile) {
    u64 shelve_id = next_shelve_id++;
    Array<Array<u8>> files = {uploaded_content(200000, 6)};
    u32 cl_id = 0;
    Kiv_Command_Response asked = start_with_files(admin, shelve_id, files, &cl_id);
    ASSERT_EQ(asked.data.shelve.required_transfers.size(), 1u);
    Array<u8> half(files[0].begin(), files[0].begin() + 60000);
    ASSERT_EQ(admin->upload(shelve_id, {{asked.data.shelve.required_transfers[0].transfer_id, 60000}}, half).error,
              Kiv_Command_Error::NONE);
    std::string chunk = revision_folder(cl_id, 1) + "0";
    EXPECT_TRUE(file_exists(chunk));
    EXPECT_EQ(admin->abort(shelve_id).error, Kiv_Command_Error::NONE);
    EXPECT_FALSE(file_exists(chunk));
    EXPECT_FALSE(file_exists(revision_folder(cl_id, 1) + "manifest"));

    // A connection that goes aborts its shelves too.
    u64 second = next_shelve_id++;
    {
        Test_Session gone;
        ASSERT_TRUE(gone.login(server->port, "ada@example.com", 0x33));
        Kiv_Command_Response b = gone.begin(second, cl_id, 0, 1);
        ASSERT_EQ(b.error, Kiv_Command_Error::NONE);
        Kiv_Command_Response a =
            gone.changes(second, {test_change(asked.data.shelve.required_transfers[0].asset_id, files[0])});
        ASSERT_EQ(a.data.shelve.required_transfers.size(), 1u);
        ASSERT_EQ(gone.upload(second, {{a.data.shelve.required_transfers[0].transfer_id, 60000}}, half).error,
                  Kiv_Command_Error::NONE);
        EXPECT_TRUE(file_exists(chunk));
    }
    EXPECT_TRUE(wait_until([&] { return !file_exists(chunk); }));
    EXPECT_TRUE(wait_until([&] { return admin->begin(second, cl_id, 0, 0).error == Kiv_Command_Error::NONE; }));
    EXPECT_EQ(admin->abort(second).error, Kiv_Command_Error::NONE);
}

// Many uploads queued at once are compressed on the server's workers; what
// is stored must be each file's stream, whole, in the order sent, as one
// request after the other would have stored it.
TEST_F(Shelve, UploadsQueuedTogetherAreStoredWholeAndInOrder) {
    u64 shelve_id = next_shelve_id++;
    // Empty and tiny files sharing requests, files that start and end in one
    // request, and files spanning many (each longer than the ring of lanes).
    Array<Array<u8>> files;
    const s64 sizes[] = {0, 1, 5000, 300000, 0, 70000, 12, 1000000, 20000, 20000, 20000, 450000, 3, 200000, 65536, 1};
    for (size_t i = 0; i < std::size(sizes); i++) files.push_back(uploaded_content(sizes[i], 40 + (u32)i));
    u32 cl_id = 0;
    Kiv_Command_Response asked = start_with_files(admin, shelve_id, files, &cl_id);
    ASSERT_EQ(asked.data.shelve.required_transfers.size(), files.size() - 2);  // empty files are not asked for
    Array<Array<u8>> wanted;
    for (const Array<u8> &f : files)
        if (!f.empty()) wanted.push_back(f);
    Array<Kiv_Command_Request> requests = upload_requests(shelve_id, asked, wanted, 24000);
    Array<s64> stored_sizes;
    Array<u8> expected = compressed_in_order(requests, asked, wanted, &stored_sizes);
    const size_t count = requests.size();
    Array<Kiv_Command_Response> answers = send_all(admin, std::move(requests));
    ASSERT_EQ(answers.size(), count);
    for (const Kiv_Command_Response &a : answers) EXPECT_EQ(a.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(admin->end(shelve_id).data.shelve_end.cl_revision, 1u);

    Stored stored = read_back(cl_id, 1);
    EXPECT_EQ(stored.integrity, Kiv_Changelist_Integrity::PASSED);
    EXPECT_TRUE(stored.manifest_valid);
    ASSERT_EQ(stored.manifest.entries.size(), wanted.size());
    s64 offset = 0;
    for (size_t i = 0; i < wanted.size(); i++) {
        const Kiv_Changelist_Manifest_Entry &e = stored.manifest.entries[i];
        EXPECT_EQ(e.asset_id, asked.data.shelve.required_transfers[i].asset_id);
        EXPECT_EQ(e.offset, offset);
        EXPECT_EQ(e.size, stored_sizes[i]);
        offset += e.size;
    }
    std::string chunk = read_text_file(revision_folder(cl_id, 1) + "0");
    EXPECT_TRUE(chunk.size() == expected.size() && memcmp(chunk.data(), expected.data(), chunk.size()) == 0)
        << "stored " << chunk.size() << " bytes, expected " << expected.size();
}

// A refusal in the middle of uploads queued together is the answer of its
// own request: those before it are stored and acknowledged, it fails with
// its transfer, nothing after it is taken, and the shelve leaves nothing.
TEST_F(Shelve, ARefusalAmongQueuedUploadsIsAnsweredByItsRequestAndLeavesNothing) {
    struct Case {
        const char *what;
        void (*spoil)(Kiv_Command_Request *r, const Kiv_Command_Response &asked);
        Kiv_Command_Error want;
    };
    const Case cases[] = {
        {"a spoiled byte",
         [](Kiv_Command_Request *r, const Kiv_Command_Response &) { r->data.upload_asset.bytes[100] ^= 1; },
         Kiv_Command_Error::TRANSFER_FAILED_CHECKSUM},
        {"another file's transfer",
         [](Kiv_Command_Request *r, const Kiv_Command_Response &asked) {
             r->data.upload_asset.upload_transfers[0].transfer_id = asked.data.shelve.required_transfers[5].transfer_id;
         },
         Kiv_Command_Error::TRANSFER_UNEXPECTED_ID},
        {"more than the file holds",
         [](Kiv_Command_Request *r, const Kiv_Command_Response &) {
             r->data.upload_asset.upload_transfers[0].transfer_size += 1;
             r->data.upload_asset.bytes.push_back(0);
         },
         Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG},
    };
    Array<Array<u8>> files;
    for (u32 i = 0; i < 8; i++) files.push_back(uploaded_content(40000 + 1000 * i, 60 + i));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u64 shelve_id = next_shelve_id++;
        u32 cl_id = 0;
        Kiv_Command_Response asked = start_with_files(admin, shelve_id, files, &cl_id);
        ASSERT_EQ(asked.data.shelve.required_transfers.size(), files.size());
        // One file per request, the fourth spoiled; its last piece carries the
        // whole file, so the checksum fails in that request.
        Array<Kiv_Command_Request> requests;
        for (size_t i = 0; i < files.size(); i++) {
            Kiv_Command_Request r;
            r.type = Kiv_Command_Type::UPLOAD_ASSET;
            r.data.upload_asset.shelve_id = shelve_id;
            r.data.upload_asset.upload_transfers = {
                {asked.data.shelve.required_transfers[i].transfer_id, (s64)files[i].size()}};
            r.data.upload_asset.bytes = files[i];
            requests.push_back(std::move(r));
        }
        const size_t spoiled = 3;
        c.spoil(&requests[spoiled], asked);
        Array<Kiv_Command_Response> answers = send_all(admin, std::move(requests));
        ASSERT_EQ(answers.size(), files.size());
        for (size_t i = 0; i < answers.size(); i++) {
            Kiv_Command_Error want = i < spoiled    ? Kiv_Command_Error::NONE
                                     : i == spoiled ? c.want
                                                    : Kiv_Command_Error::SHELVE_NOT_FOUND;
            EXPECT_EQ(answers[i].error, want) << "request " << i;
        }
        EXPECT_EQ(answers[spoiled].data.upload_asset.failed_transfer_id,
                  c.want == Kiv_Command_Error::TRANSFER_UNEXPECTED_ID
                      ? asked.data.shelve.required_transfers[5].transfer_id
                      : asked.data.shelve.required_transfers[spoiled].transfer_id);
        EXPECT_EQ(admin->abort(shelve_id).error, Kiv_Command_Error::SHELVE_NOT_FOUND);
        EXPECT_FALSE(file_exists(revision_folder(cl_id, 1) + "0"));
        EXPECT_FALSE(file_exists(revision_folder(cl_id, 1) + "manifest"));
        expect_free_again(shelve_id, cl_id);
    }
}

// A connection that goes with uploads queued and being compressed leaves no
// chunk file and no busy changelist, and the server goes on taking uploads.
TEST_F(Shelve, AConnectionCutOffInTheMiddleOfQueuedUploadsLeavesNothingStored) {
    Array<Array<u8>> files;
    for (u32 i = 0; i < 6; i++) files.push_back(uploaded_content(400000, 80 + i));
    u64 shelve_id = next_shelve_id++;
    u32 cl_id = 0;
    std::string chunk;
    {
        Test_Session gone;
        ASSERT_TRUE(gone.login(server->port, "ada@example.com", 0x44));
        Kiv_Command_Response asked = start_with_files(&gone, shelve_id, files, &cl_id);
        chunk = revision_folder(cl_id, 1) + "0";
        Array<Kiv_Command_Request> requests = upload_requests(shelve_id, asked, files, 30000);
        // The first ones answered, so the chunk file exists; the rest pushed
        // and left unanswered when the connection goes.
        Array<Kiv_Command_Request> first(std::make_move_iterator(requests.begin()),
                                         std::make_move_iterator(requests.begin() + 3));
        Array<Kiv_Command_Response> answers = send_all(&gone, std::move(first));
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_TRUE(file_exists(chunk));
        for (size_t i = 3; i < requests.size() && kiv_connection_can_push_request(gone.client.c); i++) {
            requests[i].id = gone.client.next_id++;
            ASSERT_TRUE(kiv_connection_push_request(gone.client.c, &requests[i]));
        }
        // The frames leave before the connection closes.
        for (int i = 0; i < 50; i++) kiv_connection_update(gone.client.c);
    }
    EXPECT_TRUE(wait_until([&] {
        drain();
        return !file_exists(chunk);
    }));
    EXPECT_TRUE(wait_until([&] { return admin->begin(shelve_id, cl_id, 0, 0).error == Kiv_Command_Error::NONE; }));
    EXPECT_EQ(admin->abort(shelve_id).error, Kiv_Command_Error::NONE);
    EXPECT_FALSE(file_exists(revision_folder(cl_id, 1) + "manifest"));

    // The next shelve of the same files is stored whole.
    u64 next = next_shelve_id++;
    u32 next_cl = 0;
    Kiv_Command_Response asked = start_with_files(admin, next, files, &next_cl);
    Array<Kiv_Command_Response> answers = send_all(admin, upload_requests(next, asked, files, 30000));
    for (const Kiv_Command_Response &a : answers) EXPECT_EQ(a.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(admin->end(next).data.shelve_end.cl_revision, 1u);
    EXPECT_EQ(read_back(next_cl, 1).integrity, Kiv_Changelist_Integrity::PASSED);
}

TEST_F(Shelve, FilesLeftAtTheNextRevisionNumberNeverBecomePartOfIt) {
    u64 first = next_shelve_id++;
    Array<Array<u8>> files = {uploaded_content(5000, 8)};
    u32 cl_id = 0;
    Kiv_Command_Response asked = start_with_files(admin, first, files, &cl_id);
    ASSERT_EQ(asked.data.shelve.required_transfers.size(), 1u);
    upload_all(admin, first, asked, {&files[0]}, 60000);
    ASSERT_EQ(admin->end(first).data.shelve_end.cl_revision, 1u);

    // What a crash in the middle of an earlier attempt at revision 2 leaves.
    std::string folder = revision_folder(cl_id, 2);
    ASSERT_TRUE(make_directory_recursive(folder));
    for (const char *name : {"0", "1", "manifest"}) ASSERT_TRUE(write_entire_file(folder + name, "stale bytes"));

    // Revision 2 deletes the file: no content, so no chunk and no manifest.
    u64 second = next_shelve_id++;
    ASSERT_EQ(admin->begin(second, cl_id, 0, 1).error, Kiv_Command_Error::NONE);
    Kiv_Asset_Change del =
        test_change(asked.data.shelve.required_transfers[0].asset_id, {}, Kiv_Asset_Change_Type::DEL);
    Kiv_Command_Response none = admin->changes(second, {del});
    ASSERT_EQ(none.error, Kiv_Command_Error::NONE);
    EXPECT_TRUE(none.data.shelve.required_transfers.empty());
    ASSERT_EQ(admin->end(second).data.shelve_end.cl_revision, 2u);
    for (const char *name : {"1", "manifest"}) EXPECT_FALSE(file_exists(folder + name)) << name;
    EXPECT_EQ(read_text_file(folder + "0"), "");  // the first chunk, empty
    Stored stored = read_back(cl_id, 2);
    EXPECT_EQ(stored.integrity, Kiv_Changelist_Integrity::PASSED);
    EXPECT_TRUE(stored.manifest_valid);
    EXPECT_TRUE(stored.manifest.entries.empty());
    ASSERT_EQ(stored.revision.changes.size(), 1u);
    EXPECT_EQ(stored.revision.changes[0].type, Kiv_Asset_Change_Type::DEL);
}

}  // namespace
