/*
 * Runs short scripts of lock and unlock operations against a branch held in memory and compares
 * the resulting lock of asset 10, written as a compact string, with the expected owner and queue.
 * The same string then checks that locks survive lock.db: saved and loaded, read without a header
 * and rewritten, or refused when damaged. A further test watches the inode of lock.db to tell a
 * skipped save from a real one. The last prints a lock through a small user table. Each test
 * builds its own branches, so no state passes between them.
 */
#include "repo/Kiv_Lock_Db.h"

#include "repo_fixture.h"

namespace {

using T = Kiv_Lock_Request_Type;
constexpr u32 A = 1, B = 2, C = 3, D = 4;

struct Op {
    bool lock;  // else unlock
    // acting is who performs the operation and user is whom the lock is for. They differ in the
    // force-give case, where the log names both.
    u32 acting, user;
    T type;
    bool force;
};
// An acting of 0 means the user acts for himself, so user 0 cannot be named as the acting one
// here.
Op lock(u32 user, T type, u32 acting = 0) { return Op{true, acting ? acting : user, user, type, false}; }
// The type is a filler: the runner does not pass it on for an unlock.
Op unlock(u32 user, bool force = false) { return Op{false, user, user, T::AUTOMATIC, force}; }

// Gives "-" for a free asset, else the owner and the waiting users in queue order. Each entry ends
// in a space, so A owning with B automatic and C manual behind reads "1 [2a 3m ]". Any type but
// MANUAL prints as "a".
std::string state(Kiv_Branch *b) {
    Kiv_Lock *l = kiv_branch_get_lock(b, 10);
    if (!l) return "-";
    std::string s = std::to_string(l->owner) + " [";
    for (const Kiv_Lock_Request &r : l->requests)
        s += std::to_string(r.user_id) + (r.type == T::MANUAL ? "m" : "a") + " ";
    return s + "]";
}

// The user id is the index into names, so index 0 needs an empty filler for ids that start at 1.
struct Fake_User_Db {
    Array<std::string> names;
};
// The returned view points into names, so the table has to outlive its use.
std::string_view kiv_user_db_get_username_or_email_to_print(const Fake_User_Db &db, u32 id) { return db.names[id]; }

}  // namespace

TEST(Lock_Db, LockAndUnlockRules) {
    struct Case {
        const char *what;
        Array<Op> ops;
        std::string want;
        // Text that must occur somewhere in the log of the whole case; nullptr asks instead that
        // no warning was logged.
        const char *logged;
    };
    // In the force-give case A owns and B and C wait. D then gives the lock to C, who leaves the
    // queue while B keeps waiting behind the new owner: "3 [2m ]". In the raising case B goes from
    // "a" to "m" without losing the first place, and the later automatic request leaves the "m"
    // alone.
    const Case cases[] = {
        {"a free asset is locked whatever the type",
         {lock(A, T::AUTOMATIC)},
         "1 []",
         "Lock ownership for [asset:10] given to [user:1]"},
        {"the owner asking again changes nothing", {lock(A, T::MANUAL), lock(A, T::MANUAL)}, "1 []", nullptr},
        {"others queue in order",
         {lock(A, T::MANUAL), lock(B, T::AUTOMATIC), lock(C, T::MANUAL)},
         "1 [2a 3m ]",
         "Lock request for [asset:10] added by [user:3]. Lock ownership still belongs to [user:1]"},
        {"a waiting request is raised, never lowered",
         {lock(A, T::MANUAL), lock(B, T::AUTOMATIC), lock(C, T::MANUAL), lock(B, T::MANUAL), lock(B, T::AUTOMATIC)},
         "1 [2m 3m ]",
         nullptr},
        {"the owner's unlock hands over to the first",
         {lock(A, T::MANUAL), lock(B, T::AUTOMATIC), lock(C, T::MANUAL), unlock(A)},
         "2 [3m ]",
         "Lock for [asset:10] removed from [user:1]. Lock ownership now belongs to [user:2]"},
        {"a waiting user leaves the queue",
         {lock(A, T::MANUAL), lock(B, T::MANUAL), lock(C, T::MANUAL), unlock(C)},
         "1 [2m ]",
         "Lock request for [asset:10] removed from [user:3]. Lock ownership is still with [user:1]"},
        {"force give takes it at once",
         {lock(A, T::MANUAL), lock(B, T::MANUAL), lock(C, T::MANUAL), lock(C, T::FORCE_GIVE, D)},
         "3 [2m ]",
         "Lock for [asset:10] forcefully taken by [user:4] and given to [user:3]"},
        {"give to the owner still logs",
         {lock(A, T::MANUAL), lock(A, T::GIVE)},
         "1 []",
         "forcefully taken by [user:1] and given to [user:1]"},
        {"a forced unlock removes all",
         {lock(A, T::MANUAL), lock(B, T::MANUAL), unlock(D, true)},
         "-",
         "All locks for [asset:10] removed by [user:4]"},
        {"the last owner's unlock ends the lock",
         {lock(A, T::MANUAL), unlock(A)},
         "-",
         "Lock for [asset:10] removed from [user:1], no more locks on it"},
        {"a stranger's unlock changes nothing",
         {lock(A, T::MANUAL), unlock(B)},
         "1 []",
         "Trying to unlock [asset:10] for [user:2], but there was no lock"},
        {"unlocking a free asset", {unlock(A)}, "-", nullptr},
        {"the bot", {lock(0xFFFFFFFF, T::MANUAL)}, "4294967295 []", "given to [user:bot]"},
    };
    for (const Case &c : cases) {
        Kiv_Branch b;
        // A new capture per case keeps a message of an earlier case from satisfying this one.
        Log_Capture log;
        Kiv_Lock *last = nullptr;
        for (const Op &op : c.ops)
            last = op.lock ? kiv_branch_lock(&b, 10, op.acting, op.user, op.type)
                           : kiv_branch_unlock(&b, 10, op.user, op.force);
        EXPECT_EQ(state(&b), c.want) << c.what;
        // The last operation must return the lock as it now stands: nullptr once the asset is
        // free, but the owner's lock when a stranger's unlock was refused.
        EXPECT_EQ(last, kiv_branch_get_lock(&b, 10)) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.all();
        } else {
            // Counting warnings rather than messages matters, because the first lock of a case
            // logs its own ownership line.
            EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 0) << c.what;
        }
    }
}

TEST(Lock_Db, SavedLoadedAndOldFilesRewritten) {
    Repo_Fixture fx;
    Kiv_Branch b;
    ASSERT_TRUE(kiv_branch_save_locks(&b, fx.root));
    // The length 15 is given because a plain C string would end at the first zero byte.
    EXPECT_EQ(read_text_file(fx.root + "lock.db"), std::string("dvb\x09\0\0\0\0\0\0\0\0\0\0\0", 15));
    kiv_branch_lock(&b, 10, A, A, T::MANUAL);
    kiv_branch_lock(&b, 10, B, B, T::AUTOMATIC);
    kiv_branch_lock(&b, 11, C, C, T::MANUAL);
    ASSERT_TRUE(kiv_branch_save_locks(&b, fx.root));
    std::string bytes = read_text_file(fx.root + "lock.db");
    // 15 bytes as in the empty file, 16 for each of the two locks and 8 for the one request
    // waiting on asset 10: 55 in all.
    EXPECT_EQ(bytes.size(), 15u + 16 + 8 + 16);

    Kiv_Branch back;
    ASSERT_TRUE(kiv_branch_load_locks(&back, fx.root));
    EXPECT_EQ(state(&back), "1 [2a ]");
    EXPECT_EQ(kiv_branch_get_lock(&back, 11)->owner, C);

    // Without the header: read from the first byte, logged and rewritten.
    ASSERT_TRUE(save_file_atomic(fx.root + "lock.db", bytes.substr(7)));
    Kiv_Branch old;
    {
        Log_Capture log;
        ASSERT_TRUE(kiv_branch_load_locks(&old, fx.root));
        EXPECT_TRUE(log.contains("Loaded file " + fx.root +
                                 "lock.db and automatically upgraded it from data version 0 to data version 9"));
    }
    EXPECT_EQ(state(&old), "1 [2a ]");
    EXPECT_EQ(read_text_file(fx.root + "lock.db").substr(0, 4), "dvb\x09");

    // Damaged: nothing is taken and the file stays as it was.
    for (size_t cut : {bytes.size() - 1, (size_t)20}) {
        ASSERT_TRUE(save_file_atomic(fx.root + "lock.db", bytes.substr(0, cut)));
        Kiv_Branch damaged;
        Log_Capture log;
        EXPECT_FALSE(kiv_branch_load_locks(&damaged, fx.root)) << cut;
        EXPECT_TRUE(damaged.lock_db.locks.empty());
        EXPECT_EQ(read_text_file(fx.root + "lock.db").size(), cut);
    }
}

// The client saves each lock list the server sends, mostly the one it holds:
// the same locks, whatever order its table took them in, leave the file
// alone; any change rewrites it.
TEST(Lock_Db, ASaveUnlessSameRewritesOnlyChangedLocks) {
    Repo_Fixture fx;
    const std::string path = fx.root + "lock.db";
    // A rewrite puts a new file in place of the old one, so an unchanged inode shows that the save
    // left the file alone.
    auto inode = [&] {
        File_Info info;
        EXPECT_TRUE(get_file_info(path, &info));
        return info.inode;
    };
    Kiv_Branch first;
    // Fifty locks, ids 10 to 59, with owners 1 to 3. Asset 20 goes to 1 + 20 % 3 = 3, so D's
    // request below queues instead of taking the lock.
    for (u32 id = 10; id < 60; id++) kiv_branch_lock(&first, id, A + id % 3, A + id % 3, T::MANUAL);
    kiv_branch_lock(&first, 20, D, D, T::AUTOMATIC);
    ASSERT_TRUE(kiv_branch_save_locks(&first, fx.root, true));
    const u64 saved = inode();

    Kiv_Branch again;
    // The test compares before it decrements, so the body sees 59 down to 10: the same locks
    // entered in reverse.
    for (u32 id = 60; id-- > 10;) kiv_branch_lock(&again, id, A + id % 3, A + id % 3, T::MANUAL);
    kiv_branch_lock(&again, 20, D, D, T::AUTOMATIC);
    ASSERT_TRUE(kiv_branch_save_locks(&again, fx.root, true));
    EXPECT_EQ(inode(), saved);

    // B queues behind D on asset 20, which makes the two requests counted after loading.
    kiv_branch_lock(&again, 20, B, B, T::MANUAL);  // one more request waiting
    ASSERT_TRUE(kiv_branch_save_locks(&again, fx.root, true));
    EXPECT_NE(inode(), saved);
    Kiv_Branch back;
    ASSERT_TRUE(kiv_branch_load_locks(&back, fx.root));
    EXPECT_EQ(back.lock_db.locks.size(), 50u);
    EXPECT_EQ(kiv_branch_get_lock(&back, 20)->requests.size(), 2u);
}

// The last argument limits how many waiting users are named: -1 names them all, 3 of 5 leaves
// "+2", 0 leaves just the count, and a limit above the queue length adds no count. Without waiting
// users the brackets are left out too.
TEST(Lock_Db, PrintedWithSomeOrAllWaitingUsers) {
    Fake_User_Db users{{"", "A", "B", "C", "D", "E", "F"}};
    Kiv_Lock lock;
    lock.owner = 1;
    EXPECT_EQ(kiv_lock_tprint(lock, users, -1), "A");
    for (u32 u = 2; u <= 6; ++u) lock.requests.push_back(Kiv_Lock_Request{u, T::MANUAL});
    EXPECT_EQ(kiv_lock_tprint(lock, users, -1), "A [B, C, D, E, F]");
    EXPECT_EQ(kiv_lock_tprint(lock, users, 3), "A [B, C, D, +2]");
    EXPECT_EQ(kiv_lock_tprint(lock, users, 0), "A [+5]");
    EXPECT_EQ(kiv_lock_tprint(lock, users, 9), "A [B, C, D, E, F]");
}
