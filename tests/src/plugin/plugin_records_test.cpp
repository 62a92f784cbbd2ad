// The flat blocks byte for byte, the readers' fixing in place, and what the
// readers refuse of a peer's bytes.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "Base/Format.h"
#include "Base/Temporary_Storage.h"
#include "plugin/Kiv_Plugin_Serialize.h"

namespace {

// The count leaves out the terminating zero, and the characters are not copied, so they must
// outlive the returned text. The callers here pass string literals, which do.
Kiv_Plugin_String str(const char *s) { return {(s64)std::strlen(s), s}; }

// Copies through memcpy because the tail of a block is packed: offset 65 holds an 8-byte count,
// which could not be read through an s64 pointer. Nothing checks the offset, so a caller must know
// first that the block is long enough.
template <class T> T at(const Kiv_Plugin_Data &d, s64 offset) {
    T v;
    std::memcpy(&v, d.bytes + offset, sizeof v);
    return v;
}

// A block that owns a copy of a data record's bytes, freed at the end.
struct Block {
    // Only one Block may hold a given record, since the destructor frees its bytes. Pointers that
    // a reader returns into those bytes end with it too.
    Kiv_Plugin_Data data{};
    explicit Block(Kiv_Plugin_Data d) : data(d) {}
    ~Block() { kiv_plugin_data_free(&data); }
};

// The request only points at the caller's array, so it has to be serialized while that array and
// its texts still exist.
Kiv_Plugin_Request file_state_request(Kiv_Plugin_String *paths, s64 count) {
    Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    r.id = 7;
    r.type = Kiv_Plugin_Request_Type::FILE_STATE;
    r.content.file_state.relative_paths = {count, paths};
    return r;
}

// A block is a fixed record followed by a packed tail. The fixed part takes 56 bytes in a request,
// 64 in a notification and 72 in a response; whatever goes beyond that in the sizes below is list
// items and texts.
TEST(Plugin_Records, BlocksHaveTheSizesAndOffsetsOfTheirLayout) {
    // These are static so that the build functions, which capture nothing, can name them.
    static Kiv_Plugin_String two_paths[] = {str("a"), str("bc")};
    static u32 ids[] = {4, 5, 6};
    static Kiv_Plugin_File_Revision one_revision[1];
    static Kiv_Plugin_File_History histories[2];
    struct Case {
        const char *name;
        std::function<Kiv_Plugin_Data()> build;
        s64 size;
        std::function<void(const Kiv_Plugin_Data &)> check;
    };
    const Case cases[] = {
        {"PING request",
         [] {
             Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
             // PING carries no list or text, so the fixed record is the whole block. Byte 8, after
             // the 8-byte id, holds the type.
             r.type = Kiv_Plugin_Request_Type::PING;
             return kiv_plugin_serialize(r);
         },
         56, [](const Kiv_Plugin_Data &d) { EXPECT_EQ(d.bytes[8], 1); }},
        {"DISMISS notification",
         [] {
             Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
             n.type = Kiv_Plugin_Notification_Type::DISMISS;
             // All eight bytes differ, so a value written at a shifted offset cannot compare equal
             // by chance.
             n.dismiss.notification_id = 0x1122334455667788ull;
             return kiv_plugin_serialize(n);
         },
         64,
         [](const Kiv_Plugin_Data &d) {
             // A notification begins with its type, while requests and responses have an id in the
             // first eight bytes and the type at 8.
             EXPECT_EQ(d.bytes[0], 100);
             EXPECT_EQ(at<u64>(d, 16), 0x1122334455667788ull);
         }},
        {"WS_CL_DELETE response",
         [] {
             Kiv_Plugin_Response r = kiv_plugin_zeroed<Kiv_Plugin_Response>();
             r.request_id = 9;
             r.type = Kiv_Plugin_Request_Type::WS_CL_DELETE;
             r.error = true;
             return kiv_plugin_serialize(r);
         },
         72,
         [](const Kiv_Plugin_Data &d) {
             EXPECT_EQ(at<u64>(d, 0), 9u);
             EXPECT_EQ(d.bytes[8], 12);
             EXPECT_EQ(d.bytes[9], 1);
             // Padding and unused content are part of the bytes that go to the peer, so they have
             // to be zero as well. That is why records start from kiv_plugin_zeroed: setting
             // members one by one would leave padding unspecified.
             for (s64 i = 10; i < 72; i++) EXPECT_EQ(d.bytes[i], 0) << i;
         }},
        {"FILE_STATE request of two paths", [] { return kiv_plugin_serialize(file_state_request(two_paths, 2)); }, 75,
         [](const Kiv_Plugin_Data &d) {
             // The list's count stays in the fixed record at 16, and its items start the tail at
             // 56. Each path is an 8-byte count and then its characters: 56 + 8 + 1 = 65 for the
             // second path, and 65 + 8 + 2 = 75 for the end.
             EXPECT_EQ(at<s64>(d, 16), 2);
             EXPECT_EQ(at<s64>(d, 56), 1);
             EXPECT_EQ(d.bytes[64], 'a');
             EXPECT_EQ(at<s64>(d, 65), 2);  // unaligned
             EXPECT_EQ(std::string((const char *)d.bytes + 73, 2), "bc");
         }},
        {"WORKSPACE_INFO notification",
         [] {
             Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
             n.type = Kiv_Plugin_Notification_Type::WORKSPACE_INFO;
             n.workspace_info.committed_cl_ids = {3, ids};
             n.workspace_info.branch_str = str("p:main");
             return kiv_plugin_serialize(n);
         },
         82,
         [](const Kiv_Plugin_Data &d) {
             // The ids take 64 to 75 and the branch text follows at once: 64 + 3 * 4 = 76, and 76
             // + 6 = 82. A text that is a member of the record has no count in the tail, unlike
             // the paths of a list.
             EXPECT_EQ(at<u32>(d, 64), 4u);
             EXPECT_EQ(at<u32>(d, 72), 6u);
             EXPECT_EQ(std::string((const char *)d.bytes + 76, 6), "p:main");
         }},
        {"FILE_HISTORY response of two histories",
         [] {
             // Filled when the case is built, before serializing. Both histories point at this one
             // revision, and the block holds it twice.
             one_revision[0] = kiv_plugin_zeroed<Kiv_Plugin_File_Revision>();
             one_revision[0].cl_id = 3;
             histories[0].revisions = {1, one_revision};
             histories[1].revisions = {1, one_revision};
             Kiv_Plugin_Response r = kiv_plugin_zeroed<Kiv_Plugin_Response>();
             r.type = Kiv_Plugin_Request_Type::FILE_HISTORY;
             r.content.file_history.histories = {2, histories};
             return kiv_plugin_serialize(r);
         },
         264,
         [](const Kiv_Plugin_Data &d) {
             // Each history is an 8-byte count and then its revisions of 88 bytes. The first runs
             // from 72 to 168, the second has its count at 168 and its revision at 176, and 176 +
             // 88 = 264.
             EXPECT_EQ(at<s64>(d, 72), 1);
             EXPECT_EQ(at<s64>(d, 168), 1);
             EXPECT_EQ(at<u32>(d, 176), 3u);  // the second history's revision
         }},
    };
    for (const Case &c : cases) {
        Block b(c.build());
        // This has to stop the test on a mismatch, because the checks read at fixed offsets
        // without looking at the count.
        ASSERT_EQ(b.data.count, c.size) << c.name;
        EXPECT_EQ(b.data.cursor, 0) << c.name;
        c.check(b.data);
    }
}

TEST(Plugin_Records, ReadersPointIntoTheBlock) {
    static u32 ids[] = {4, 5, 6};
    Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
    n.type = Kiv_Plugin_Notification_Type::WORKSPACE_INFO;
    n.workspace_info.committed_cl_ids = {3, ids};
    n.workspace_info.branch_str = str("p:main");
    Block b(kiv_plugin_serialize(n));
    Kiv_Plugin_Notification *read = kiv_plugin_read_notification(&b.data);
    ASSERT_NE(read, nullptr);
    // Comparing addresses, not only characters, shows that the text was not copied: it lies behind
    // the three ids, at 64 + 12. What was read is therefore valid only as long as the block.
    EXPECT_EQ((const u8 *)read->workspace_info.branch_str.data, b.data.bytes + 76);
    EXPECT_EQ(kiv_plugin_view(read->workspace_info.branch_str), "p:main");
    EXPECT_EQ(read->workspace_info.committed_cl_ids.data[2], 6u);

    // Records of a response that lie unaligned in the tail are fixed in place.
    Kiv_Plugin_File_Revision revisions[2] = {kiv_plugin_zeroed<Kiv_Plugin_File_Revision>(),
                                             kiv_plugin_zeroed<Kiv_Plugin_File_Revision>()};
    // Texts of odd lengths such as these three bytes are what can push later records off their
    // alignment.
    revisions[0].user = str("ann");
    revisions[0].status = Kiv_Plugin_File_Status::ADD;
    revisions[1].cl_comment = str("fix");
    revisions[1].branch = str("p:b");
    revisions[1].status = Kiv_Plugin_File_Status::MOD;
    // The histories share the array: the first takes one revision, the second takes both, so the
    // last record of the second history is revisions[1].
    Kiv_Plugin_File_History histories[2] = {{{1, revisions}}, {{2, revisions}}};
    Kiv_Plugin_Response r = kiv_plugin_zeroed<Kiv_Plugin_Response>();
    r.type = Kiv_Plugin_Request_Type::FILE_HISTORY;
    r.content.file_history.histories = {2, histories};
    Block h(kiv_plugin_serialize(r));
    // In the tail a history is a count followed by a varying number of revisions, so the histories
    // do not form an array there. The reader builds one with the given allocator, and the caller
    // releases it below.
    Kiv_Plugin_Response *got = kiv_plugin_read_response(&h.data, heap_allocator());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->content.file_history.histories.count, 2);
    Kiv_Plugin_File_History second = got->content.file_history.histories.data[1];
    ASSERT_EQ(second.revisions.count, 2);
    Kiv_Plugin_File_Revision last;
    // The revisions still lie in the block, possibly at an odd address, so the second one is
    // copied out by bytes before its members are used. Adding sizeof last to the byte pointer
    // skips the first.
    std::memcpy((void *)&last, (const u8 *)second.revisions.data + sizeof last, sizeof last);
    EXPECT_EQ(kiv_plugin_view(last.cl_comment), "fix");
    EXPECT_EQ(kiv_plugin_view(last.branch), "p:b");
    EXPECT_EQ(last.status, Kiv_Plugin_File_Status::MOD);
    release(got->content.file_history.histories.data, heap_allocator());
}

TEST(Plugin_Records, RequestsComeBackWithTheirListsAndTexts) {
    // The empty path in the middle has a count and no characters, and the path after it must still
    // be found at the right place.
    Kiv_Plugin_String paths[] = {str("art/hero.png"), str(""), str("b")};
    Kiv_PLugin_File_Get files[] = {{12, 3, 40}, {0, 0, 0}};
    struct Case {
        Kiv_Plugin_Request request;
        std::function<void(const Kiv_Plugin_Request &)> check;
    };
    // Sets only what the requests have in common; each case fills in its own content afterwards.
    auto make = [](Kiv_Plugin_Request_Type type) {
        Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
        r.id = 1;
        r.type = type;
        return r;
    };
    Case create{make(Kiv_Plugin_Request_Type::WS_CL_CREATE), [](const Kiv_Plugin_Request &r) {
                    EXPECT_EQ(kiv_plugin_view(r.content.ws_cl_create.comment), "new work");
                    ASSERT_EQ(r.content.ws_cl_create.relative_paths.count, 3);
                    EXPECT_EQ(kiv_plugin_view(r.content.ws_cl_create.relative_paths.data[0]), "art/hero.png");
                    EXPECT_EQ(kiv_plugin_view(r.content.ws_cl_create.relative_paths.data[1]), "");
                    EXPECT_EQ(kiv_plugin_view(r.content.ws_cl_create.relative_paths.data[2]), "b");
                }};
    create.request.content.ws_cl_create = {str("new work"), {3, paths}};
    Case get{make(Kiv_Plugin_Request_Type::FILE_GET), [](const Kiv_Plugin_Request &r) {
                 ASSERT_EQ(r.content.file_get.files.count, 2);
                 EXPECT_EQ(r.content.file_get.files.data[0].asset_id, 40u);
                 EXPECT_EQ(r.content.file_get.files.data[0].cl_revision, 3u);
                 EXPECT_EQ(kiv_plugin_view(r.content.file_get.temp_path_override), "/ws/tmp/");
             }};
    get.request.content.file_get.files = {2, files};
    get.request.content.file_get.temp_path_override = str("/ws/tmp/");
    Case commit{make(Kiv_Plugin_Request_Type::FILE_COMMIT), [](const Kiv_Plugin_Request &r) {
                    EXPECT_EQ(kiv_plugin_view(r.content.file_commit.comment), "c");
                    EXPECT_EQ(r.content.file_commit.relative_paths.count, 1);
                    EXPECT_TRUE(r.content.file_commit.keep_locks);
                }};
    commit.request.content.file_commit = {str("c"), {1, paths}, true, {}};
    Case give{make(Kiv_Plugin_Request_Type::LOCK_GIVE), [](const Kiv_Plugin_Request &r) {
                  EXPECT_EQ(kiv_plugin_view(r.content.lock_give.relative_path), "b");
                  EXPECT_EQ(kiv_plugin_view(r.content.lock_give.user), "bob");
                  EXPECT_TRUE(r.content.lock_give.give);
              }};
    give.request.content.lock_give = {str("b"), str("bob"), true, {}};
    for (Case *c : {&create, &get, &commit, &give}) {
        Kiv_Plugin_Data d = kiv_plugin_serialize(c->request);
        // A successful read takes over the block, so kiv_plugin_free_request is the only release
        // needed and the data must not be freed again.
        Kiv_Plugin_Request *read = kiv_plugin_deserialize_request(&d);
        ASSERT_NE(read, nullptr) << enum_name(c->request.type);
        c->check(*read);
        kiv_plugin_free_request(read);
    }
}

TEST(Plugin_Records, ReadersRefuseBlocksThatDoNotHoldTheirRecord) {
    Kiv_Plugin_String paths[] = {str("a"), str("bc")};
    Kiv_Plugin_Data good = kiv_plugin_serialize(file_state_request(paths, 2));
    // Tells whether a copy of the good block can still be read after the given damage. Each call
    // starts from fresh bytes, so the cases do not affect one another.
    auto read_copy = [&](std::function<void(std::string *)> damage) {
        std::string bytes((const char *)good.bytes, (size_t)good.count);
        damage(&bytes);
        Kiv_Plugin_Data d{};
        d.count = (s64)bytes.size();
        // Sized exactly to the damaged bytes and taken from allocate, since the plugin's own
        // functions free it.
        d.bytes = (u8 *)allocate(d.count);
        std::memcpy(d.bytes, bytes.data(), bytes.size());
        Kiv_Plugin_Request *r = kiv_plugin_deserialize_request(&d);
        bool read = r != nullptr;
        // Who frees the bytes depends on the result: a request that was read owns them, while a
        // refused block stays with the caller.
        if (r)
            kiv_plugin_free_request(r);
        else
            kiv_plugin_data_free(&d);
        return read;
    };
    auto put_s64 = [](std::string *b, size_t offset, s64 v) { std::memcpy(b->data() + offset, &v, 8); };
    struct Case {
        const char *name;
        std::function<void(std::string *)> damage;
    };
    // The offsets are those of the 75-byte block: list count at 16, text counts at 56 and 65, last
    // text at 73. Cutting to 70 ends inside the second count, cutting to 74 drops the final
    // character. A count of 2^60 paths, at 8 bytes each for their counts alone, would need 2^63
    // bytes, which no longer fits an s64.
    const Case refused[] = {
        {"shorter than its record", [](std::string *b) { b->resize(55); }},
        {"cut inside a count", [](std::string *b) { b->resize(70); }},
        {"cut inside the last text", [](std::string *b) { b->resize(74); }},
        {"a byte left over", [](std::string *b) { b->push_back('x'); }},
        {"a negative list count", [&](std::string *b) { put_s64(b, 16, -1); }},
        {"a list count beyond the block", [&](std::string *b) { put_s64(b, 16, (s64)1 << 60); }},
        {"a text count beyond the block", [&](std::string *b) { put_s64(b, 65, 1000); }},
        {"a negative text count", [&](std::string *b) { put_s64(b, 56, -5); }},
    };
    // The undamaged copy has to pass first; otherwise the refusals below would prove nothing about
    // the damage.
    EXPECT_TRUE(read_copy([](std::string *) {}));
    for (const Case &c : refused) EXPECT_FALSE(read_copy(c.damage)) << c.name;
    // read_copy refers to this block, so it cannot be called from here on.
    kiv_plugin_data_free(&good);

    // A block of another kind is not read as this one, and a bool reads as 0 or 1.
    Kiv_Plugin_Response r = kiv_plugin_zeroed<Kiv_Plugin_Response>();
    r.type = Kiv_Plugin_Request_Type::PING;
    Block b(kiv_plugin_serialize(r));
    // The refusal leaves the bytes with b, which is why the same block can go to the response
    // reader next.
    EXPECT_EQ(kiv_plugin_deserialize_request(&b.data), nullptr);
    // Byte 9 is the response's error flag. Loading a C++ bool from a byte other than 0 or 1 is
    // undefined, so the reader has to put the byte right in the block itself, and the check looks
    // at the byte.
    b.data.bytes[9] = 0x7f;
    Kiv_Plugin_Response *read = kiv_plugin_read_response(&b.data, heap_allocator());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(b.data.bytes[9], 1);
}

}  // namespace

TEST(Plugin_Records, RequestsPrintMemberByMember) {
    Kiv_Plugin_String paths[] = {kiv_plugin_string("art/a.png"), kiv_plugin_string("say \"hi\"\n")};
    Kiv_PLugin_File_Get gets[] = {{12, 3, 40}, {0, 0, 41}};
    // Owns the characters that many points at. A short string may keep them inside the object, so
    // each view is taken only once its string is in its final place.
    std::string many_names[150];
    Kiv_Plugin_String many[150];
    for (int i = 0; i < 150; i++) {
        many_names[i] = std::to_string(i);
        many[i] = kiv_plugin_string(many_names[i]);
    }
    using T = Kiv_Plugin_Request_Type;
    struct Case {
        T type;
        std::function<void(Kiv_Plugin_Request &)> fill;
        std::string printed;
    };
    // Only the content that belongs to the type is printed, under the type's name in lower case.
    // Quotes and line breaks inside a text come out escaped, and a type without a name is printed
    // as its number with no content.
    const Case cases[] = {
        {T::PING, [](Kiv_Plugin_Request &) {}, "{ id: 9; type: PING; }"},
        {T::FILE_LOCK,
         [&](Kiv_Plugin_Request &r) {
             r.content.file_lock.relative_paths = {2, paths};
         },
         "{ id: 9; type: FILE_LOCK; file_lock: { relative_paths: [\"art/a.png\", \"say \\\"hi\\\"\\n\"]; }; }"},
        {T::WS_CL_COMMIT,
         [&](Kiv_Plugin_Request &r) {
             r.content.ws_cl_commit.comment = kiv_plugin_string("done");
             r.content.ws_cl_commit.ws_cl_id = -4;
             r.content.ws_cl_commit.keep_locks = true;
         },
         "{ id: 9; type: WS_CL_COMMIT; ws_cl_commit: { comment: \"done\"; ws_cl_id: -4; keep_locks: true; }; }"},
        {T::FILE_GET,
         [&](Kiv_Plugin_Request &r) {
             r.content.file_get.files = {2, gets};
             r.content.file_get.temp_path_override = kiv_plugin_string("/ws/tmp/");
         },
         "{ id: 9; type: FILE_GET; file_get: { files: [{ cl_id: 12; cl_revision: 3; asset_id: 40; }, { cl_id: 0; "
         "cl_revision: 0; asset_id: 41; }]; temp_path_override: \"/ws/tmp/\"; }; }"},
        {T::CL_GET, [](Kiv_Plugin_Request &r) { r.content.cl_get.cl_id = 77; },
         "{ id: 9; type: CL_GET; cl_get: { cl_id: 77; }; }"},
        {(T)200, [](Kiv_Plugin_Request &) {}, "{ id: 9; type: 200; }"},
    };
    for (const Case &c : cases) {
        Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
        r.id = 9;
        r.type = c.type;
        c.fill(r);
        EXPECT_EQ(kiv_plugin_request_tprint(r), c.printed);
    }
    // A long list shows its first hundred and how many there are.
    Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    r.type = T::FILE_STATE;
    // Each path's text is its index, so "99" is the hundredth and last one shown, and "100" must
    // not appear.
    r.content.file_state.relative_paths = {150, many};
    std::string_view printed = kiv_plugin_request_tprint(r);
    EXPECT_NE(printed.find("\"99\", ... 150 in all]"), std::string_view::npos) << printed;
    EXPECT_EQ(printed.find("\"100\""), std::string_view::npos);
    // The printed text lives in temporary storage, so the reset comes after the last use of the
    // view.
    reset_temporary_storage();
}

// A peer's text may be of any length: the log shows its first bytes, whole
// characters only, and its size.
TEST(Plugin_Records, LongTextsAreLoggedByTheirStartAndSize) {
    // One byte short of the bound, so the two-byte character that follows has its first byte
    // inside the bound and its second outside.
    std::string long_path(KIV_PLUGIN_SHOWN_BYTES - 1, 'a');
    long_path += "\xC3\xA9";  // é across the bound
    long_path += std::string(20000, 'b');
    Kiv_Plugin_String path = kiv_plugin_string(long_path);
    Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    r.id = 4;
    r.type = Kiv_Plugin_Request_Type::LOCK_ASK;
    r.content.lock_ask.relative_path = path;
    // The cut falls before the split character, which leaves one byte less than the bound. The
    // size printed is that of the full text: the bound - 1 + 2 + 20000 bytes.
    std::string shown = std::string(KIV_PLUGIN_SHOWN_BYTES - 1, 'a');
    EXPECT_EQ(kiv_plugin_request_tprint(r), sprint("{ id: 4; type: LOCK_ASK; lock_ask: { relative_path: "
                                                   "\"%...(% bytes)\"; }; }",
                                                   shown, long_path.size()));
    EXPECT_EQ(kiv_plugin_value_tprint(long_path), sprint("%...(% bytes)", shown, long_path.size()));
    // A text of exactly the bound is shown in full, with no dots and no size.
    std::string whole(KIV_PLUGIN_SHOWN_BYTES, 'c');
    EXPECT_EQ(kiv_plugin_value_tprint(whole), whole);
    reset_temporary_storage();
}
