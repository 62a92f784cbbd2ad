#pragma once
// What every test of the real window needs beside its own steps: a file's
// text as it stands, a wait on a condition instead of a fixed sleep, and a
// second user's lock request.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "client/Kiv_Client.h"

#include "Kiv_Test_Server.h"
#include "test_support.h"

inline std::string read_text(const std::string &path) {
    std::string text;
    (void)read_entire_file(path, &text);
    return text;
}

// True as soon as done() holds; false when it still does not after the seconds.
inline bool wait_for(const std::function<bool()> &done, s64 seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Another user asks the holder of an asset's lock for it, from a connection
// of the test's own: the command line has no command that only asks.
inline void ask_for_the_lock(const std::string &port, std::string_view email, std::string_view password, u32 asset_id) {
    Test_Client asker;
    ASSERT_TRUE(asker.connect("127.0.0.1", port));
    ASSERT_EQ(test_login(&asker, email, 77, kiv_client_hash_password(password)), Kiv_Command_Error::NONE);
    Kiv_Command_Request ask;
    ask.type = Kiv_Command_Type::ASK_LOCK;
    ask.data.ask_lock = {1, 1, asset_id};
    Kiv_Command_Response answer;
    ASSERT_TRUE(asker.send(ask, &answer));
    ASSERT_EQ(answer.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(answer.data.ask_lock.result, Kiv_Ask_Lock_Result::OWNER_NOTIFIED);
}
