// Locks between connected users over loopback: the lock table's answers
// and the notifications every peer receives, as one sequence of cases.
#include <gtest/gtest.h>

#include "server_world.h"

namespace {

// Drives one server with several logged-in sessions and checks both the answer to each lock
// command and what every session hears about it. The first test turns each table row into a
// request, sends it as the row's actor, and compares the reply and the notifications as short
// texts made by locks_text and notifications_text. Rows share the server's lock table, so each
// depends on the ones before it and their order matters. The second test sends one very large lock
// request and adds up the answers it is split into.
std::string locks_text(const Array<Kiv_Lock> &locks) {
    std::string out;
    for (const Kiv_Lock &l : locks) {
        if (!out.empty()) out += " ";
        out += sprint("%:%", l.asset_id, l.owner);
        if (l.requests.empty()) continue;
        out += "[";
        for (const Kiv_Lock_Request &r : l.requests)
            out += std::to_string(r.user_id) + (r.type == Kiv_Lock_Request_Type::MANUAL ? "m" : "a");
        out += "]";
    }
    return out;
}

// C lock changes, G changes from a give, X the full list after a clear,
// R a request for a lock, A / D a lock given / declined.
std::string notifications_text(const Array<Kiv_Notification> &list) {
    std::string out;
    for (const Kiv_Notification &n : list) switch (n.type) {
            case Kiv_Notification_Type::LOCK_CHANGES:
                out += n.data.lock_changes.clear_locks ? "X" : n.data.lock_changes.from_give ? "G" : "C";
                break;
            case Kiv_Notification_Type::LOCK_REQUEST: out += sprint("R%", n.data.lock_request.requester_id); break;
            case Kiv_Notification_Type::LOCK_RESPONSE: out += n.data.lock_response.accepted ? "A" : "D"; break;
            default: out += "?"; break;
        }
    return out;
}

// Each value picks both the command sent and the part of the response read back, so a new one
// needs a branch in both switches of the test.
enum class Op { LOCK, UNLOCK, ASK, GIVE };

// One row of the table. Fields left out keep their defaults, and an empty heard list means that no
// session may receive anything, which is what the refused commands expect.
struct Case {
    const char *what;
    // Also the index into the sessions and into heard. The user id in requests and answers is one
    // higher: bob is actor 1 and user 2, dana is actor 6 and user 7.
    int actor;  // 0 admin, 1 bob, 2 carl, 3 gus (guest), 4 bert (bot), 5 mia (manager), 6 dana (on branch 2)
    Op op;
    u32 branch;
    // LOCK and UNLOCK send the whole list; ASK and GIVE read only the first id, so their rows need
    // at least one.
    Array<u32> assets;
    // 0 in a LOCK row stands for the requester: bob's first row sends 0 and is answered "2:2".
    u32 user_id = 0;  // lock for, give to
    // Read by LOCK rows only.
    Kiv_Lock_Request_Type type = Kiv_Lock_Request_Type::AUTOMATIC;
    bool flag = false;  // force_remove, give
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    std::string answer;         // the locks answered, or the ask result and owner
    std::string heard[7] = {};  // notifications per session
};

// The rows tell a running story. Asset 2 goes from bob (2:2) to carl waiting (2:2[3a], then
// 2:2[3m]), is declined once, is given to carl (2:3) and ends free (2:0). Asset 3 is carl's until
// the manager takes it for bob. Inserting or moving a row changes what later rows must expect.
TEST(Server_Locks, LockQueueAskGiveAndForceByRoleWithTheNotificationsOfEveryPeer) {
    World world;
    // Added before the server starts; the rows address it as branch 2.
    Kiv_Branch *dev = Repo_Fixture::add_branch(world.project, "dev", 1);
    ASSERT_EQ(dev->load_state, Kiv_Branch_Load_State::LOADED);
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::NORMAL},
                                {"carl@example.com", Kiv_User_Role::NORMAL},
                                {"gus@example.com", Kiv_User_Role::GUEST},
                                {"bert@example.com", Kiv_User_Role::BOT},
                                {"mia@example.com", Kiv_User_Role::MANAGER},
                                {"dana@example.com", Kiv_User_Role::NORMAL}}))
        << w.server.out;
    // The order must match the actor numbers in Case, since both the sender and the heard texts
    // are looked up by this index.
    Session *s[7] = {&w.admin, &w.user(0), &w.user(1), &w.user(2), &w.user(3), &w.user(4), &w.user(5)};
    s[6]->current_changelist({1, 2, 1});
    // Taken here so that it is not counted against the first row, which expects dana to hear
    // nothing.
    ASSERT_EQ(notifications_text(s[6]->take_notifications()), "X");  // the lock list of the branch it moved to

    using T = Kiv_Lock_Request_Type;
    using E = Kiv_Command_Error;
    // One case a line or two, read as a table.
    // clang-format off
    Case cases[] = {
        {"a free asset is locked for the requester", 1, Op::LOCK, 1, {2}, 0, T::AUTOMATIC, false, E::NONE, "2:2",
         {"C", "", "C", "C", "C", "C", ""}},
        {"a second user queues", 2, Op::LOCK, 1, {2}, 0, T::AUTOMATIC, false, E::NONE, "2:2[3a]", {"C", "C", "", "C", "C", "C", ""}},
        {"asking again by hand raises the queued request", 2, Op::LOCK, 1, {2}, 0, T::MANUAL, false, E::NONE, "2:2[3m]",
         {"C", "C", "", "C", "C", "C", ""}},
        {"folders and unknown assets are passed over", 2, Op::LOCK, 1, {2, 1, 99, 3}, 0, T::AUTOMATIC, false, E::NONE, "2:2[3m] 3:3",
         {"C", "C", "", "C", "C", "C", ""}},
        {"a guest locks nothing", 3, Op::LOCK, 1, {4}, 0, T::AUTOMATIC, false, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a normal user locks for nobody else", 1, Op::LOCK, 1, {4}, 3, T::AUTOMATIC, false, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a bot locks for no unknown user", 4, Op::LOCK, 1, {4}, 77, T::AUTOMATIC, false, E::USER_UNKNOWN, "", {}},
        {"a bot locks for another user", 4, Op::LOCK, 1, {4}, 3, T::AUTOMATIC, false, E::NONE, "4:3", {"C", "C", "C", "C", "", "C", ""}},
        {"a normal user cannot take a lock", 1, Op::LOCK, 1, {3}, 0, T::FORCE_GIVE, false, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a bot cannot take a lock", 4, Op::LOCK, 1, {3}, 2, T::FORCE_GIVE, false, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a bot cannot give itself a lock", 4, Op::LOCK, 1, {3}, 0, T::GIVE, false, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a manager takes a lock, the old owner is not queued", 5, Op::LOCK, 1, {3}, 2, T::FORCE_GIVE, false, E::NONE, "3:2",
         {"C", "C", "C", "C", "C", "", ""}},
        {"unlocking a lock one neither owns nor waits for changes nothing", 5, Op::UNLOCK, 1, {2}, 0, T::AUTOMATIC, false, E::NONE,
         "2:2[3m]", {"C", "C", "C", "C", "C", "", ""}},
        {"asking for a lock tells its owner only", 2, Op::ASK, 1, {2}, 0, T::AUTOMATIC, false, E::NONE, "notified 2",
         {"", "R3", "", "", "", "", ""}},
        {"declining tells the asking user", 1, Op::GIVE, 1, {2}, 3, T::AUTOMATIC, false, E::NONE, "2:2[3m]", {"", "", "D", "", "", "", ""}},
        {"giving hands the lock over and takes the new owner out of the queue", 1, Op::GIVE, 1, {2}, 3, T::AUTOMATIC, true, E::NONE, "2:3",
         {"G", "", "GA", "G", "G", "G", ""}},
        {"giving to the owner changes nothing and tells nobody", 2, Op::GIVE, 1, {2}, 3, T::AUTOMATIC, true, E::NONE, "", {}},
        {"a guest gives nothing", 3, Op::GIVE, 1, {2}, 4, T::AUTOMATIC, true, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a bot gives no lock it does not own", 4, Op::GIVE, 1, {2}, 5, T::AUTOMATIC, true, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a manager gives a lock to no unknown user", 5, Op::GIVE, 1, {2}, 77, T::AUTOMATIC, true, E::USER_UNKNOWN, "", {}},
        {"asking for an asset not on the branch", 2, Op::ASK, 1, {99}, 0, T::AUTOMATIC, false, E::INVALID_ASSET_ID, "", {}},
        {"giving an asset that is not locked", 5, Op::GIVE, 1, {5}, 2, T::AUTOMATIC, true, E::ASSET_NOT_LOCKED, "", {}},
        {"the owner unlocks with nobody waiting", 2, Op::UNLOCK, 1, {2}, 0, T::AUTOMATIC, false, E::NONE, "2:0",
         {"C", "C", "", "C", "C", "C", ""}},
        {"asking for a free asset grants it", 1, Op::ASK, 1, {5}, 0, T::AUTOMATIC, false, E::NONE, "granted 2",
         {"C", "", "C", "C", "C", "C", ""}},
        {"locks of another branch reach only that branch", 6, Op::LOCK, 2, {4}, 0, T::AUTOMATIC, false, E::NONE, "4:7", {}},
        {"a bot locks on the other branch for a user who is not there", 4, Op::LOCK, 2, {3}, 2, T::AUTOMATIC, false, E::NONE, "3:2",
         {"", "", "", "", "", "", "C"}},
        {"an owner connected on another branch is offline for it", 6, Op::ASK, 2, {3}, 0, T::AUTOMATIC, false, E::NONE, "offline 2", {}},
        {"an owner on the asked branch is told", 1, Op::ASK, 2, {4}, 0, T::AUTOMATIC, false, E::NONE, "notified 7",
         {"", "", "", "", "", "", "R2"}},
        {"a normal user cannot clear a branch", 1, Op::UNLOCK, 1, {}, 0, T::AUTOMATIC, true, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a bot cannot clear a branch", 4, Op::UNLOCK, 1, {}, 0, T::AUTOMATIC, true, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"a bot cannot force an unlock", 4, Op::UNLOCK, 1, {3}, 0, T::AUTOMATIC, true, E::INSUFICIENT_PERMISSIONS_MANAGER, "", {}},
        {"an administrator clears the branch and everybody on it hears it", 0, Op::UNLOCK, 1, {}, 0, T::AUTOMATIC, true, E::NONE, "",
         {"X", "X", "X", "X", "X", "X", ""}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A new request for each row, so nothing set for one command carries over into the next.
        Kiv_Command_Request r;
        switch (c.op) {
            case Op::LOCK:
                r.type = Kiv_Command_Type::LOCK_ASSETS;
                r.data.lock_assets.project_id = 1;
                r.data.lock_assets.branch_id = c.branch;
                r.data.lock_assets.asset_ids = c.assets;
                r.data.lock_assets.user_id = c.user_id;
                r.data.lock_assets.lock_request_type = c.type;
                break;
            case Op::UNLOCK:
                r.type = Kiv_Command_Type::UNLOCK_ASSETS;
                r.data.unlock_assets.project_id = 1;
                r.data.unlock_assets.branch_id = c.branch;
                r.data.unlock_assets.asset_ids = c.assets;
                // With force and an empty list the whole branch is cleared, as in the last row,
                // where sessions on it hear "X" instead of "C".
                r.data.unlock_assets.force_remove = c.flag;
                break;
            case Op::ASK:
                r.type = Kiv_Command_Type::ASK_LOCK;
                r.data.ask_lock = {1, c.branch, c.assets[0]};
                break;
            case Op::GIVE:
                r.type = Kiv_Command_Type::GIVE_LOCK;
                // The flag decides between handing over and declining: with false bob keeps
                // 2:2[3m] and carl hears "D", with true the answer is 2:3 and carl hears "GA".
                r.data.give_lock = {1, c.branch, c.assets[0], c.user_id, c.flag};
                break;
        }
        Kiv_Command_Response &a = s[c.actor]->send(std::move(r));
        // EXPECT lets the remaining rows run after a mismatch, but they build on this row's state,
        // so the first failure reported is the one to look at.
        EXPECT_EQ(a.error, c.error) << c.what;
        std::string answer;
        switch (c.op) {
            case Op::LOCK: answer = locks_text(a.data.lock_assets.locks); break;
            case Op::UNLOCK: answer = locks_text(a.data.unlock_assets.locks); break;
            case Op::ASK: {
                Kiv_Ask_Lock_Response &ask = a.data.ask_lock;
                // A refused ask has no result to show, yet the choice below would still print a
                // word for it, while the row expects an empty answer.
                if (c.error == E::NONE)
                    answer = sprint("% %",
                                    ask.result == Kiv_Ask_Lock_Result::OWNER_NOTIFIED  ? "notified"
                                    : ask.result == Kiv_Ask_Lock_Result::OWNER_OFFLINE ? "offline"
                                                                                       : "granted",
                                    ask.owner);
                break;
            }
            case Op::GIVE:
                // Asset id 0 means the answer carries no lock, as when giving to the user who
                // already owns it; the text then stays empty.
                if (a.data.give_lock.lock.asset_id != 0) answer = locks_text(Array<Kiv_Lock>{a.data.give_lock.lock});
                break;
        }
        EXPECT_EQ(answer, c.answer) << c.what;
        // Sessions that should hear nothing are checked too, which catches a notification sent to
        // the wrong branch or back to the actor. Taking the lists here also leaves them empty for
        // the next row.
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(notifications_text(s[i]->take_notifications()), c.heard[i]) << c.what << ", session " << i;
    }
}

// Duplicates in a request are answered one by one, not merged, and the folder and the unknown id
// are left out without an error. The test relies on both to know how many locks must come back.
TEST(Server_Locks, ThousandsOfIdsAreAnsweredInSlicesThatCoverEveryLockableOnce) {
    World world;
    // Asset 1 is a folder, 99 999 is unknown; 2 .. 5 are lockable and repeated.
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::NORMAL}})) << w.server.out;
    Kiv_Command_Request r = world_request(Kiv_Command_Type::LOCK_ASSETS);
    r.data.lock_assets.project_id = 1;
    r.data.lock_assets.branch_id = 1;
    // Runs through 1 to 5 over and over: i = 0 gives 1, i = 4 gives 5, i = 5 gives 1 again. Each
    // id therefore appears 1000 times, and without the folder 4000 entries remain.
    for (int i = 0; i < 5000; i++) r.data.lock_assets.asset_ids.push_back(1 + (u32)(i % 5));
    r.data.lock_assets.asset_ids.push_back(99999);
    s64 answers = 0, locks = 0;
    Table<u32, s64> seen;
    Kiv_Command_Response *a = &w.user(0).send(std::move(r));
    for (;;) {
        // An error ends the test here, since the loop would otherwise go on waiting for locks that
        // are not coming.
        ASSERT_EQ(a->error, Kiv_Command_Error::NONE);
        answers++;
        for (const Kiv_Lock &l : a->data.lock_assets.locks) {
            seen[l.asset_id]++;
            locks++;
        }
        // The total tells the last slice: 4 lockable assets times 1000 repeats.
        if (locks == 4000) break;
        a = &w.user(0).next();
    }
    EXPECT_GT(answers, 1);  // 4000 locks of 56 counted bytes do not fit one answer
    // Four distinct ids, so neither the folder nor 99999 was answered. With 1000 of each below, no
    // slice dropped or repeated an entry.
    EXPECT_EQ(seen.size(), 4u);
    for (u32 id = 2; id <= 5; id++) EXPECT_EQ(seen[id], 1000) << id;
    w.user(0).sync();  // nothing further came for the request
    EXPECT_EQ(w.server.stop().exit_code, 0);
    // Read after the server has stopped; the locks granted above must have left something in the
    // branch's file.
    EXPECT_NE(read_text_file(world.root + "1/1/lock.db").size(), 0u);
}

}  // namespace
