// Every request, response and notification type through its envelope: each
// serialized member of the selected record holds a value of its own, the
// message goes out and comes back whole, and nothing else of the envelope
// comes back set.
#include <gtest/gtest.h>

#include "command_test_support.h"

namespace {

// A value no other alternative of the union holds once it is read.
template <class U> bool other_alternatives_untouched(const U &u, std::string_view selected) {
    bool untouched = true;
    dv::for_each_member<U>([&](auto i) {
        constexpr size_t I = decltype(i)::value;
        using A = dv::member_type<U, I>;
        if (dv::member_v<U, I>.name == selected) return;
        if (binary_size(u.*dv::member_v<U, I>.ptr) != binary_size(A{})) untouched = false;
        std::string a((size_t)binary_size(A{}), '\0'), b = a;
        s64 at = 0;
        write_binary(Dv_Out(a), &at, u.*dv::member_v<U, I>.ptr);
        at = 0;
        write_binary(Dv_Out(b), &at, A{});
        if (a != b) untouched = false;
    });
    return untouched;
}

template <class E, class Type> void round_trip(Type type, s64 elements) {
    SCOPED_TRACE(std::string(enum_name(type)) + ", " + std::to_string(elements) + " elements per array");
    E sent;
    sent.type = type;
    Filler filler;
    filler.elements = elements;
    filler.fill(&sent);

    std::string bytes = payload_of(sent);
    E received;
    s64 consumed = 0;
    ASSERT_TRUE(read_payload(bytes, &received, &consumed));
    EXPECT_EQ(consumed, (s64)bytes.size());
    EXPECT_EQ(received.type, type);
    EXPECT_EQ(hex(payload_of(received)), hex(bytes));
    EXPECT_TRUE(other_alternatives_untouched(received.data, [&] {
        std::string lower;
        for (char c : enum_name(type)) lower += (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return lower;
    }()));
    if constexpr (std::is_same_v<E, Kiv_Command_Request>) {
        EXPECT_EQ(received.id, sent.id);
        EXPECT_EQ(received.auth_token.hash, sent.auth_token.hash);
        EXPECT_EQ(received.auth_token.time_expires, sent.auth_token.time_expires);
    } else if constexpr (std::is_same_v<E, Kiv_Command_Response>) {
        EXPECT_EQ(received.request_id, sent.request_id);
        EXPECT_EQ(received.error, sent.error);
    }
}

TEST(Command_Round_Trip, EveryRequestType) {
    for (const auto &v : dv::enum_info_v<Kiv_Command_Type>.values)
        for (s64 elements : {0, 1, 3}) round_trip<Kiv_Command_Request>(v.value, elements);
}

TEST(Command_Round_Trip, EveryResponseType) {
    for (const auto &v : dv::enum_info_v<Kiv_Command_Type>.values)
        for (s64 elements : {0, 1, 3}) round_trip<Kiv_Command_Response>(v.value, elements);
}

TEST(Command_Round_Trip, EveryNotificationType) {
    for (const auto &v : dv::enum_info_v<Kiv_Notification_Type>.values)
        for (s64 elements : {0, 1, 3}) round_trip<Kiv_Notification>(v.value, elements);
}

// The filled values really differ member by member, so a reader that swapped
// two members of one width would not come back with the same bytes.
TEST(Command_Round_Trip, FilledMembersAreDistinct) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::COMMIT;
    Filler().fill(&r);
    EXPECT_NE(r.data.commit.project_id, r.data.commit.branch_id);
    EXPECT_NE(r.data.commit.cl_id, r.data.commit.cl_revision);
    EXPECT_EQ(r.data.login.machine_id, 0u);     // not the selected record
    EXPECT_FALSE(r.data.commit.unlock_assets);  // no note: left alone
}

}  // namespace
