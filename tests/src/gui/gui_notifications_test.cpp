// The notification cards and the status bar: ages, how many cards show,
// shortened paths, the accept and reject decisions with what they send, the
// progress texts and the notifications button.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "gui/Kiv_Gui_Notifications.h"
#include "gui/Kiv_Gui_Status_Bar.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Utils.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

// Units are cut, not rounded. 3900 s is 65 minutes and shows as 1h5m, 86399 s still counts as
// 23h59m, and from 86400 s on the hours go too, so three days and 5 s read "3d Ago".
TEST(Gui_Notifications, AgeTexts) {
    struct Case {
        f64 age;
        std::string_view text;
    } cases[] = {
        {0, "Now"},         {59, "Now"},           {60, "1m Ago"},    {120, "2m Ago"},          {3599, "59m Ago"},
        {3900, "1h5m Ago"}, {86399, "23h59m Ago"}, {86400, "1d Ago"}, {3 * 86400 + 5, "3d Ago"}};
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_notification_age_text(c.age), c.text) << c.age;
}

// Each case works out the whole cards that fit, takes one off, then applies the limits. 530 / 130
// gives 4, so 3 show; 50 / 130 gives 0 and is raised to 1; 2000 / 130 gives 15 and is held at 6.
// The number of entries is the last limit, so an empty list shows 0 and not the minimum of one.
TEST(Gui_Notifications, VisibleCards) {
    struct Case {
        f32 work_height;
        s64 count, visible;
    } cases[] = {
        {4 * 130 + 10, 20, 3},  // room for 4: one less
        {130, 5, 1},            // at least one
        {50, 5, 1},
        {2000, 20, 6},  // at most six
        {2000, 2, 2},   // at most the entries
        {1000, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_gui_notification_visible_cards(c.work_height, 130, c.count), c.visible) << c.work_height;
}

TEST(Gui_Notifications, LongPathsKeepTheirEnd) {
    std::string long_path(200, 'a');
    long_path += "/end.png";
    // 420 pixels for characters 10 wide: 38 of them.
    std::string shown = kiv_gui_shorten_path(long_path, 420, 10);
    // The width of a character counts with a tenth added: 420 / (10 * 1.1) is 38.18, so the last
    // 38 bytes stay. The dots come on top of those 38 and are not taken out of them.
    EXPECT_EQ(shown, "..." + long_path.substr(long_path.size() - 38));
    EXPECT_EQ(kiv_gui_shorten_path("short/path.txt", 420, 10), "short/path.txt");
    // A cut never lands inside a character: the rest of it is dropped too.
    std::string wide =
        "dir/\xC3\xA9"
        "cole.txt";  // "école"
    // This width leaves room for 9 characters. The last 9 bytes of the path are the second byte of
    // the two-byte letter and "cole.txt", so the cut would fall inside that letter. Its leftover
    // byte is dropped and 8 bytes remain behind the dots.
    EXPECT_EQ(kiv_gui_shorten_path(wide, 9 * 1.1f * 10 + 1, 10), "...cole.txt");
}

using B = Kiv_Gui_Card_Button;
using D = Kiv_Gui_Notification_Decision;

// A press only changes the recorded index and decision; nothing is sent here. ACCEPT and REJECT
// first become a confirmation that YES turns into the final decision and NO clears. Index -1 with
// NONE is the idle state.
TEST(Gui_Notifications, DecisionsOfTheButtons) {
    struct Step {
        s64 card;
        B button;
        s64 index;
        D decision;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"reject then no", {{2, B::REJECT, 2, D::REJECT_CONFIRM}, {2, B::NO, -1, D::NONE}}},
        {"reject then yes", {{2, B::REJECT, 2, D::REJECT_CONFIRM}, {2, B::YES, 2, D::REJECT}}},
        {"accept then yes", {{0, B::ACCEPT, 0, D::ACCEPT_CONFIRM}, {0, B::YES, 0, D::ACCEPT}}},
        {"another card takes the confirmation",
         {{0, B::ACCEPT, 0, D::ACCEPT_CONFIRM}, {1, B::ACCEPT, 1, D::ACCEPT_CONFIRM}}},
        {"dismiss decides at once", {{1, B::DISMISS, 1, D::ACCEPT}}},
    };
    for (const Case &c : cases) {
        // The state is fresh for each case but kept between its steps, since YES and NO get their
        // meaning from the press before them.
        Kiv_Gui_Notifications s;
        for (const Step &step : c.steps) {
            kiv_gui_notification_press(&s, step.card, step.button);
            EXPECT_EQ(s.notification_index, step.index) << c.what;
            EXPECT_EQ(s.notification_decision, step.decision) << c.what;
        }
    }
}

// An entry before the pending one leaves: the confirmation stays on its card;
// the pending entry itself leaves: nothing is pending any more.
TEST(Gui_Notifications, APendingDecisionFollowsItsEntry) {
    // Only the id matters here, because the pending entry is found again by its id and not by its
    // position.
    auto entry = [](u64 id) {
        Kiv_Actionable_Notification n;
        n.id = id;
        return n;
    };
    Array<Kiv_Actionable_Notification> list = {entry(2), entry(3), entry(4)};
    Kiv_Gui_Notifications s;
    // Card 1 holds the entry with id 3. That id is the last argument of the follow calls below,
    // which correct the index after the list has changed.
    kiv_gui_notification_press(&s, 1, B::ACCEPT);
    kiv_gui_notifications_follow(&s, list, 3);
    EXPECT_EQ(s.notification_index, 1);
    list.erase(list.begin());
    kiv_gui_notifications_follow(&s, list, 3);
    // With id 2 gone, id 3 has moved from index 1 to 0. An index left at 1 would put the
    // confirmation on the entry with id 4, and a YES would then answer the wrong request.
    EXPECT_EQ(s.notification_index, 0);
    EXPECT_EQ(s.notification_decision, D::ACCEPT_CONFIRM);
    list.erase(list.begin());
    kiv_gui_notifications_follow(&s, list, 3);
    // The list now holds only id 4. Index 0 is still in range, so a range check would not notice
    // that the pending entry has gone; the missing id does.
    EXPECT_EQ(s.notification_index, -1);
    EXPECT_EQ(s.notification_decision, D::NONE);
}

// A GUI client of a workspace on the one branch "main" of project "game".
struct Cards : ::testing::Test {
    Kiv_Client *c = nullptr;
    void SetUp() override {
        std::string folder = make_test_folder();
        // The mode is set to GUI before the client is created, and TearDown sets it back to CLI
        // because app outlives this fixture.
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        // The project and the branch, both with id 1, have to be known to the client before it can
        // switch to them. The requests built below use the same two ids.
        Array<Kiv_Admin_Action> actions = {project_add_action(1, "game"), branch_add_action(1, 1, "main")};
        kiv_client_process_admin_actions(c, actions);
        kiv_client_switch_branch(c, 1, 1, false);
        ASSERT_EQ(c->workspace->branch_id, 1u);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so the client may still
        // be null here.
        if (c) kiv_client_destroy(c, false);
        app->mode = Kiv_App_Mode::CLI;
    }
    // The four values of the lock request are project, branch, asset and requesting user, in that
    // order. The time received is what decides later when a pop-up is old enough for the history.
    Kiv_Actionable_Notification request(u64 id, u32 asset_id, u32 requester, f64 at) {
        Kiv_Actionable_Notification n;
        n.id = id;
        n.notification.type = Kiv_Notification_Type::LOCK_REQUEST;
        n.notification.data.lock_request = {1, 1, asset_id, requester};
        n.time_received = at;
        return n;
    }
    // Project, branch and asset are fixed because the tests look only at who answered and whether
    // the lock was given. A responder of 0 stands for an answer without a named user.
    Kiv_Actionable_Notification answer(u64 id, u32 responder, bool accepted) {
        Kiv_Actionable_Notification n;
        n.id = id;
        n.notification.type = Kiv_Notification_Type::LOCK_RESPONSE;
        n.notification.data.lock_response = {1, 1, 7, responder, accepted};
        return n;
    }
    // Gives the newest request the client keeps, or null when it keeps none. Callers compare the
    // count first, so that an older request is not taken for the new one.
    const Kiv_Command_Request *last_kept() {
        return c->requests.entries.empty() ? nullptr : &c->requests.entries.back();
    }
};

TEST_F(Cards, AcceptAndRejectSendTheGiveLockRequest) {
    struct Case {
        D decision;
        bool give;
    } cases[] = {{D::ACCEPT, true}, {D::REJECT, false}};
    for (const Case &k : cases) {
        // The two cards differ in asset and user, so a request built from the wrong card would
        // show up as 11 and 3 instead of 12 and 4.
        c->new_actionable_notifications = {request(1, 11, 3, 0), request(2, 12, 4, 0)};
        Kiv_Gui_Notifications s;
        // The final decision is set directly, without the presses that lead to it, so this test
        // covers only what applying it does.
        s.notification_index = 1;
        s.notification_decision = k.decision;
        // Requests stay in the list from one case to the next, so the count is compared with its
        // value just before the call and not with a fixed number.
        size_t before = c->requests.entries.size();
        kiv_gui_notifications_apply(&s, c, &c->new_actionable_notifications);
        ASSERT_EQ(c->requests.entries.size(), before + 1);
        const Kiv_Command_Request *r = last_kept();
        EXPECT_EQ(r->type, Kiv_Command_Type::GIVE_LOCK);
        EXPECT_EQ(r->data.give_lock.asset_id, 12u);
        EXPECT_EQ(r->data.give_lock.user_id, 4u);
        EXPECT_EQ(r->data.give_lock.project_id, 1u);
        EXPECT_EQ(r->data.give_lock.branch_id, 1u);
        EXPECT_EQ(r->data.give_lock.give, k.give);
        ASSERT_EQ(c->new_actionable_notifications.size(), 1u);  // the decided card left, the other stays
        EXPECT_EQ(c->new_actionable_notifications[0].id, 1u);
        // The state must go back to idle once the decision is applied. Otherwise index 1 would
        // stay set while the list has only one card left, and the next call would act on it again.
        EXPECT_EQ(s.notification_index, -1);
        EXPECT_EQ(s.notification_decision, D::NONE);
    }

    // A dismissed answer and a stale index send nothing.
    c->actionable_notifications = {answer(5, 3, true)};
    Kiv_Gui_Notifications s;
    // DISMISS records ACCEPT, the same decision that gives a lock away for a request. For an
    // answer, applying it just removes the card, so the kind of notification decides whether
    // anything is sent.
    kiv_gui_notification_press(&s, 0, B::DISMISS);
    size_t before = c->requests.entries.size();
    kiv_gui_notifications_apply(&s, c, &c->actionable_notifications);
    EXPECT_TRUE(c->actionable_notifications.empty());
    // Index 4 lies beyond a list of one entry, as can happen when entries leave between the press
    // and the call. The decision is dropped without touching the list, and the index goes back to
    // -1.
    s.notification_index = 4;
    s.notification_decision = D::ACCEPT;
    c->new_actionable_notifications = {request(6, 11, 3, 0)};
    kiv_gui_notifications_apply(&s, c, &c->new_actionable_notifications);
    EXPECT_EQ(c->new_actionable_notifications.size(), 1u);
    EXPECT_EQ(c->requests.entries.size(), before);
    EXPECT_EQ(s.notification_index, -1);
    // A confirmation still pending changes nothing.
    kiv_gui_notification_press(&s, 0, B::ACCEPT);
    // ACCEPT_CONFIRM is not a final decision, so the call leaves the card in the list and keeps
    // the index at 0 for the YES or NO still to come.
    kiv_gui_notifications_apply(&s, c, &c->new_actionable_notifications);
    EXPECT_EQ(c->new_actionable_notifications.size(), 1u);
    EXPECT_EQ(s.notification_index, 0);
}

TEST_F(Cards, PopUpsMoveToTheHistoryAfterThirtySeconds) {
    // At time 40 the ages are 40, 20 and 15 seconds. Only the first is past thirty, so it moves to
    // the history and the other two stay as pop-ups.
    c->new_actionable_notifications = {request(1, 11, 3, 0), request(2, 12, 3, 20), request(3, 13, 3, 25)};
    Kiv_Gui_Notifications s;
    Array<Kiv_Actionable_Notification> *shown = kiv_gui_notifications_shown(&s, c, 40);
    // The call returns the client's own list and not a copy, so a decision applied to the returned
    // list changes the client.
    ASSERT_EQ(shown, &c->new_actionable_notifications);
    ASSERT_EQ(shown->size(), 2u);
    EXPECT_EQ((*shown)[0].id, 2u);
    EXPECT_EQ((*shown)[1].id, 3u);
    ASSERT_EQ(c->actionable_notifications.size(), 1u);
    EXPECT_EQ(c->actionable_notifications[0].id, 1u);

    // While the history is open, new ones wait in their list.
    s.open = true;
    EXPECT_EQ(kiv_gui_notifications_shown(&s, c, 100), &c->actionable_notifications);
    // At time 100 both pop-ups are long past thirty seconds, yet they stay where they are. Moving
    // them now would change the history while it is on screen.
    EXPECT_EQ(c->new_actionable_notifications.size(), 2u);
    // An empty history closes by itself.
    c->actionable_notifications.clear();
    // Null means that there is nothing to draw. Callers must check for it before they use the
    // list.
    EXPECT_EQ(kiv_gui_notifications_shown(&s, c, 100), nullptr);
    EXPECT_FALSE(s.open);
    // Closed again, the old pop-ups go to the history and nothing is shown.
    s.notification_index = 3;
    EXPECT_EQ(kiv_gui_notifications_shown(&s, c, 100), nullptr);
    EXPECT_EQ(c->actionable_notifications.size(), 2u);
    EXPECT_EQ(s.notification_index, -1);
}

TEST_F(Cards, TitlesAndBodies) {
    Kiv_User_Data bob;
    bob.id = 1;
    bob.email = "bob@example.com";
    // The name holds a percent sequence to prove that names are inserted as plain data. Used as a
    // format string, it would be changed or read an argument that is not there.
    bob.username = "100%s bob";
    c->user_db.users.push_back(Kiv_User{bob});
    Kiv_Gui_Notifications s;
    struct Case {
        Kiv_Actionable_Notification entry;
        std::string_view title, body;
    } cases[] = {
        {request(1, 11, 1, 0), "Lock Request: 100%s bob", ""},
        {answer(2, 1, true), "Lock Request: Accepted", "100%s bob gave you lock ownership"},
        {answer(3, 1, false), "Lock Request: Denied", "100%s bob kept lock ownership"},
        {answer(4, 0, true), "Lock Received", ""},
        {answer(5, 0, false), "Lock Lost", ""},
    };
    for (const Case &k : cases) {
        // Nothing is pending in s during this loop, so no body is replaced by a confirmation
        // question.
        Kiv_Gui_Card_Text t = kiv_gui_card_text(c, k.entry, s, 0);
        EXPECT_EQ(t.title, k.title);
        EXPECT_EQ(t.body, k.body);
    }
    kiv_gui_notification_press(&s, 0, B::REJECT);
    EXPECT_EQ(kiv_gui_card_text(c, request(1, 11, 1, 0), s, 0).body, "Are you sure you want to keep the lock?");
    // The question belongs to the pending card alone. Card 0 is pending, so the same request drawn
    // as card 1 keeps its empty body.
    EXPECT_EQ(kiv_gui_card_text(c, request(1, 11, 1, 0), s, 1).body, "");
    // ACCEPT replaces the REJECT that was still waiting on this card, and the question changes
    // with it.
    kiv_gui_notification_press(&s, 0, B::ACCEPT);
    EXPECT_EQ(kiv_gui_card_text(c, request(1, 11, 1, 0), s, 0).body, "Are you sure you want to give the lock?");
}

TEST_F(Cards, TheNotificationsButton) {
    Kiv_Gui gui;
    c->new_actionable_notifications = {request(1, 11, 3, 0), request(2, 12, 3, 0)};
    // Both entries move at once, whatever their age; the thirty-second rule is for pop-ups left
    // alone. Only a press with no pop-ups waiting opens or closes the history.
    kiv_gui_notifications_button(&gui, c);  // the pop-ups go into the history, which stays closed
    EXPECT_TRUE(c->new_actionable_notifications.empty());
    EXPECT_EQ(c->actionable_notifications.size(), 2u);
    EXPECT_FALSE(gui.notifications.open);
    kiv_gui_notifications_button(&gui, c);
    EXPECT_TRUE(gui.notifications.open);
    kiv_gui_notifications_button(&gui, c);
    EXPECT_FALSE(gui.notifications.open);
}

// A user cut off for who they are (deactivated) sees why beside the state,
// until a login passes again.
TEST_F(Cards, ALoginRefusedForTheUserSaysWhyInTheStatusBar) {
    // Host, port and e-mail are set because the refusal text is put together from them.
    c->host = "127.0.0.1";
    c->port = "9000";
    c->email = "ada@example.com";
    c->connection->state = Kiv_Connection_State::AUTHENTICATING;
    Kiv_Command_Request start;
    start.type = Kiv_Command_Type::LOGIN_START;
    // The response below carries this same id, which ties it to the login request kept on the
    // connection.
    start.id = ++c->last_request_id;
    ASSERT_NE(push(&c->connection->requests, std::move(start)), nullptr);
    Kiv_Command_Response r;
    r.request_id = c->last_request_id;
    r.type = Kiv_Command_Type::LOGIN_START;
    r.error = Kiv_Command_Error::USER_UNKNOWN;
    kiv_client_handle_response(c, &r);
    ASSERT_EQ(c->connection->state, Kiv_Connection_State::DISCONNECTED);
    // With no reconnect due there is no countdown to show, so the text read next is the reason for
    // the refusal.
    c->time_can_reconnect = KIV_NEVER;
    EXPECT_EQ(kiv_gui_status_progress_text(c, 100).text,
              "Login refused: 127.0.0.1:9000 has no active user with the e-mail ada@example.com (unknown or "
              "deactivated)");
}

TEST_F(Cards, ProgressTexts) {
    const f64 now = 100;
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, "");

    c->time_can_reconnect = now + 12.4;
    Kiv_Gui_Progress_Text reconnect = kiv_gui_status_progress_text(c, now);
    // One second is added to the 12.4 s left before they are cut to whole seconds, so the text
    // says 13 s and the countdown ends on 1 s instead of 0 s.
    EXPECT_EQ(reconnect.text, sprint("Reconnecting in %...", kiv_time_tprint(13.4)));
    EXPECT_TRUE(reconnect.reconnect);
    kiv_gui_cancel_reconnect(c);
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, "");
    EXPECT_EQ(c->times_failed_reconnection, 0);

    c->ws.state = Kiv_Client_State::RECONCILING;
    c->ws.reconcile_in_progress.state = Kiv_Client_Reconcile_State::COMPUTING_CHECKSUMS;
    // The total is still 0 here, so no percentage is shown; dividing by it would give nan. With 1
    // of 4 bytes read the next check gets 25.00%.
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, "Reconciling - Computing checksums... ");
    c->ws.reconcile_in_progress.checksum_bytes_size = 4;
    c->ws.reconcile_in_progress.checksum_bytes_read = 1;
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, "Reconciling - Computing checksums... 25.00%");

    c->ws.state = Kiv_Client_State::GETTING;
    Kiv_Changelist_Get &g = c->get;
    g.state = Kiv_Changelist_Get_State::DOWNLOADING;
    // A shelf id names the changelist in the text, while the id {0, 0} further down makes it say
    // "assets". The doubled percent sign in the expected format prints a single one.
    g.shelf_id = {1234, 2};
    g.bytes_size = 150 * 1024 * 1024;
    g.bytes_ack = 75 * 1024 * 1024;
    g.start_time = now - 3;
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text,
              sprint("Getting %: Downloading 50.00%% (75.00 MB / 150.00 MB) (%)", kiv_shelf_id_tprint(1234, 2),
                     kiv_time_tprint(3.0)));
    // Nothing to count yet: no percentage rather than nan.
    g.state = Kiv_Changelist_Get_State::SENDING_ASSET_IDS;
    // The byte counts from the step above are still set, but this state leaves them out. Two
    // spaces stay where the percentage would stand.
    g.shelf_id = {0, 0};
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text,
              sprint("Getting assets: Receiving Transfers Information  (%)", kiv_time_tprint(3.0)));
    g.state = Kiv_Changelist_Get_State::NONE;
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, "");

    c->ws.state = Kiv_Client_State::SHELVING;
    EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, "");  // no shelve in progress
    // sh refers to the entry inside the client's array, so the changes made in the loop below are
    // what the status text reads.
    Kiv_Changelist_Shelve &sh = c->shelves_in_progress.emplace_back();
    sh.start_time = now;
    sh.cl_id = 42;
    struct Case {
        Kiv_Changelist_Shelve_State state;
        bool commit;
        std::string_view text;
    } cases[] = {
        {Kiv_Changelist_Shelve_State::SENDING_REVERTS, false, "Requesting Reverts...  (0ms)"},
        {Kiv_Changelist_Shelve_State::UPLOADING, false, "Uploading  (0 B / 0 B) (0ms)"},
        {Kiv_Changelist_Shelve_State::END_SHELVING, true, "Committing CL 42 (0ms)"},
        {Kiv_Changelist_Shelve_State::END_SHELVING, false, "Finishing up... (0ms)"},
    };
    // END_SHELVING has two texts, chosen by the commit option, and the changelist number appears
    // only when committing. The start time equals now, so each elapsed time reads 0ms.
    for (const Case &x : cases) {
        sh.state = x.state;
        sh.post_shelve_options.commit = x.commit;
        EXPECT_EQ(kiv_gui_status_progress_text(c, now).text, x.text);
    }
    // sh refers to an element of this array and must not be used after the clear.
    c->shelves_in_progress.clear();
    c->ws.state = Kiv_Client_State::IDLE;
}

// The countdown shows whole seconds: the window needs a frame when the
// next one shows, not on every tick between.
TEST_F(Cards, TheReconnectCountdownChangesOnceASecond) {
    const f64 at = 100;  // the attempt
    c->time_can_reconnect = at;
    // changes_at is the time at which the next whole second is reached. With 0.5 s left the text
    // is 1 s, from 0.5 + 1 cut down, and it changes at the attempt itself.
    struct Case {
        f64 now;
        std::string shown;
        f64 changes_at;
    } cases[] = {
        {at - 12.4, "13s", at - 12},  // 13.4 s left: 13 s until 12 s are left
        {at - 0.5, "1s", at},         // the last second lasts until the attempt
        {at - 29.99, "30s", at - 29},
    };
    for (const Case &k : cases) {
        Kiv_Gui_Progress_Text t = kiv_gui_status_progress_text(c, k.now);
        EXPECT_EQ(t.text, "Reconnecting in " + k.shown + "...") << k.now;
        EXPECT_NEAR(t.changes_at, k.changes_at, 1e-9) << k.now;
        // The text is read a microsecond before and after the reported time. An early time would
        // cost a needless frame and fail the second check; a late one would leave an old number on
        // screen and fail the first.
        EXPECT_EQ(kiv_gui_status_progress_text(c, t.changes_at - 1e-6).text, t.text) << "unchanged before";
        EXPECT_NE(kiv_gui_status_progress_text(c, t.changes_at + 1e-6).text, t.text) << "changed after";
    }
    // Drawn only on the first tick after each of those times, the countdown
    // shows every one of its seconds.
    std::vector<std::string> seen;
    // With 5.3 s left the text is 6 s and changes at 5 s left. The next look comes a millisecond
    // later, with 4.999 s left, and reads 5 s. This goes on down to 1 s, after which now passes
    // the attempt and the loop ends.
    for (f64 now = at - 5.3; now < at;) {
        Kiv_Gui_Progress_Text t = kiv_gui_status_progress_text(c, now);
        if (seen.empty() || seen.back() != t.text) seen.push_back(t.text);
        // A time in the past would stop now from moving forward, and the loop might never end.
        ASSERT_GE(t.changes_at, now);
        now = t.changes_at + 0.001;
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Reconnecting in 6s...", "Reconnecting in 5s...", "Reconnecting in 4s...",
                                        "Reconnecting in 3s...", "Reconnecting in 2s...", "Reconnecting in 1s..."}));
    kiv_gui_cancel_reconnect(c);
    // A negative time means that no change is due, so a caller must not take it for a moment to
    // draw at.
    EXPECT_LT(kiv_gui_status_progress_text(c, at).changes_at, 0);  // nothing changes by itself
}

// Locks the client asked for by itself that others hold: one tray notice once all answers are in.
TEST_F(Cards, LocksHeldByOthersShowOneTrayNotice) {
    // The list is static so that the lambda can reach it without a capture. It is cleared first
    // because it outlives a single run of the test.
    static Array<std::string> shown;
    shown.clear();
    c->show_tray_notification = [](std::string_view title, std::string_view text) {
        shown.push_back(std::string(title) + "|" + std::string(text));
    };
    for (u32 id = 1; id <= 3; id++) {
        Kiv_User_Data u;
        u.id = id;
        u.email = sprint("user%@example.com", id);
        u.username = sprint("user%", id);
        c->user_db.users.push_back(Kiv_User{u});
    }
    // The client itself is user 1, so locks that come back with owner 1 are its own and do not
    // count as held by others.
    c->connection->user_id = 1;
    auto lock = [](u32 asset_id, u32 owner) {
        Kiv_Lock l;
        l.asset_id = asset_id;
        l.owner = owner;
        return l;
    };
    // In the first case assets 11 and 13 are held by others. The notice names the owner of the
    // first, user3, and counts the other as +1. The remaining cases stay silent: all locks were
    // obtained, or the user asked for them by hand.
    struct Case {
        Kiv_Lock_Request_Type type;
        Array<Array<Kiv_Lock>> answers;
        Array<std::string> shown;
    } cases[] = {
        {Kiv_Lock_Request_Type::AUTOMATIC, {{lock(11, 3), lock(12, 1)}, {lock(13, 2)}}, {"Lock owned by user3|\n+1"}},
        {Kiv_Lock_Request_Type::AUTOMATIC, {{lock(11, 1), lock(12, 1)}, {lock(13, 1)}}, {}},
        {Kiv_Lock_Request_Type::MANUAL, {{lock(11, 3), lock(12, 3)}, {lock(13, 3)}}, {}},
    };
    for (Case &k : cases) {
        shown.clear();
        // One request serves all answers of a case, as its three assets are answered in two parts.
        Kiv_Command_Request request;
        request.type = Kiv_Command_Type::LOCK_ASSETS;
        request.data.lock_assets.asset_ids = {11, 12, 13};
        request.data.lock_assets.lock_request_type = k.type;
        for (size_t i = 0; i < k.answers.size(); i++) {
            Kiv_Command_Response response;
            response.data.lock_assets.locks = k.answers[i];
            Kiv_Response_Outcome outcome = kiv_client_handle_lock_assets(c, &request, &response);
            // The first answer covers two of the three assets and leaves the request WAITING. The
            // second covers the last one and finishes it.
            EXPECT_EQ(outcome,
                      i + 1 < k.answers.size() ? Kiv_Response_Outcome::WAITING : Kiv_Response_Outcome::FINISHED);
            // A notice shown already at the first part would miss the later locks and lead to a
            // second notice.
            if (i + 1 < k.answers.size()) {
                EXPECT_TRUE(shown.empty());
            }
        }
        EXPECT_EQ(shown, k.shown) << (int)k.type;
    }
}

// UNTRUSTED has no text of its own, so code that draws the state must cope with an empty string.
TEST(Gui_Status_Bar, ConnectionStateTexts) {
    using S = Kiv_Connection_State;
    EXPECT_EQ(kiv_gui_connection_state_text(S::DISCONNECTED), "Disconnected");
    EXPECT_EQ(kiv_gui_connection_state_text(S::CONNECTING), "Connecting");
    EXPECT_EQ(kiv_gui_connection_state_text(S::AUTHENTICATING), "Authenticating");
    EXPECT_EQ(kiv_gui_connection_state_text(S::AUTHENTICATED), "Authenticated");
    EXPECT_EQ(kiv_gui_connection_state_text(S::UNTRUSTED), "");
}

}  // namespace
