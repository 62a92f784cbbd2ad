// The "Login" popup: when the typed password may go, that it goes to the
// client's login, and that nothing typed is left behind on any way out.
#include <gtest/gtest.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Login_Popup.h"

#include "Kiv_Gui_Harness.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

// Length and equality are both needed: "passwor" twice is equal but too short, while "password1"
// and "password" are long enough but differ.
TEST(Gui_Login, PasswordAcceptability) {
    struct Case {
        std::string_view password, confirmation;
        bool acceptable;
    } cases[] = {
        {"password", "password", true},  // eight characters
        {"passwor", "passwor", false},   // seven
        {"password1", "password2", false}, {"password1", "password", false}, {"", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_gui_password_acceptable(c.password, c.confirmation), c.acceptable) << c.password;
}

// A real client on a fresh workspace, with no server behind it. The tests write the connection and
// login states by hand and then watch what the popup makes of them.
struct Login : ::testing::Test {
    Kiv_Gui gui;
    Kiv_Client *c = nullptr;
    void SetUp() override {
        std::string folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        c->email = "ada@example.com";
        c->host = "127.0.0.1";
        c->port = "9000";
        c->connection->user_id = 5;
        gui.clients.push_back(c);
        gui.current_client_index = 0;
    }
    void TearDown() override {
        c->connection->state = Kiv_Connection_State::DISCONNECTED;
        if (c) kiv_client_destroy(c, false);
        app->mode = Kiv_App_Mode::CLI;
    }
    // The lambda holds open_it by reference and clears it, so the popup is opened in the first
    // frame only. If it were opened in each frame, a popup that closed itself would come back and
    // the tests for closing would fail.
    void frames(Kiv_Gui_Harness &h, int n, bool open_it = false) {
        h.frames(n, [&] {
            gui_style_update();
            if (open_it) ImGui::OpenPopup(KIV_GUI_LOGIN_POPUP);
            open_it = false;
            kiv_gui_request_password_popup(&gui);
        });
    }
    // ImGui keeps a window after it closes, so finding it by name does not tell that it is
    // showing. That is why open looks through the stack of open popups instead.
    ImGuiWindow *popup() { return ImGui::FindWindowByName(KIV_GUI_LOGIN_POPUP); }
    bool open() {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        for (const ImGuiPopupData &p : g.OpenPopupStack)
            if (p.Window && strcmp(p.Window->Name, KIV_GUI_LOGIN_POPUP) == 0) return true;
        return false;
    }
};

TEST_F(Login, AShortOrUnconfirmedPasswordWaitsAndTheCloseButtonAbandons) {
    c->connection->state = Kiv_Connection_State::AUTHENTICATING;
    c->login_state = Kiv_Login_State::INPUT_AND_CONFIRM_PASSWORD;
    Kiv_Gui_Harness h;
    frames(h, 3, true);
    ASSERT_TRUE(open());
    EXPECT_TRUE(h.shows("ada@example.com|127.0.0.1:9000")) << h.text;
    EXPECT_TRUE(h.shows("Password requires at least 8 characters")) << h.text;
    h.type("password123");  // into the focused field; the confirmation stays empty
    frames(h, 2);
    h.key_tap(GLFW_KEY_ENTER);
    frames(h, 3);
    // Read after Enter, so the comparison further down covers the closing of the popup.
    u64 sent = c->last_request_id;
    EXPECT_TRUE(open());
    EXPECT_EQ(c->login_state, Kiv_Login_State::INPUT_AND_CONFIRM_PASSWORD);
    // While the login waits, the typed password must stay, so that the user can go on to the
    // confirmation.
    EXPECT_FALSE(kiv_gui_password_buffers_wiped());

    ImRect title = popup()->TitleBarRect();
    // The close button is as wide as the font is high and sits one frame padding from the right
    // edge. With a font of 13 and a padding of 4, its centre is 10.5 left of the edge.
    h.click(ImVec2(title.Max.x - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().FramePadding.x, title.GetCenter().y));
    frames(h, 3);
    EXPECT_FALSE(open());
    EXPECT_EQ(c->login_state, Kiv_Login_State::NONE);
    EXPECT_EQ(c->connection->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_EQ(c->last_request_id, sent);  // nothing was sent
    EXPECT_TRUE(kiv_gui_password_buffers_wiped());
    // ImGui keeps its own copy of the text of the field being edited, apart from the popup's
    // buffers. Wiping those alone would leave the password here, so each byte of the copy must be
    // zero as well.
    ImGuiInputTextState &edit = ImGui::GetCurrentContext()->InputTextState;
    for (int i = 0; i < edit.TextA.Size; i++) ASSERT_EQ(edit.TextA[i], 0);
}

// A first login: the password, Tab to the confirmation, the confirmation.
TEST_F(Login, TabReachesTheConfirmationAndTwoDifferentPasswordsAreSaidToDiffer) {
    struct Case {
        const char *password, *confirmation;
        bool differ;
    } cases[] = {
        {"password12", "password21", true},   // the same length, other letters
        {"password12", "password1", true},    // one short
        {"password12", "password12", false},  // logs in
    };
    for (const Case &k : cases) {
        // The rows share one client, and the row before may have changed its states, so each row
        // sets up a waiting login again.
        c->connection->state = Kiv_Connection_State::AUTHENTICATING;
        c->login_state = Kiv_Login_State::INPUT_AND_CONFIRM_PASSWORD;
        Kiv_Gui_Harness h;
        frames(h, 3, true);
        // Nothing is confirmed yet, and an empty confirmation is not reported as a difference.
        EXPECT_FALSE(h.shows("The two passwords differ.")) << h.text;
        h.type(k.password);
        frames(h, 2);
        // The focus moves while frames are drawn, so the confirmation is typed only after two of
        // them.
        h.key_tap(GLFW_KEY_TAB);
        frames(h, 2);
        h.type(k.confirmation);
        frames(h, 2);
        EXPECT_EQ(h.shows("The two passwords differ."), k.differ) << k.confirmation << "\n" << h.text;
        u64 before = c->last_request_id;
        h.key_tap(GLFW_KEY_ENTER);
        frames(h, 3);
        // The request id rises by one for the equal pair alone. A pair that differs sends nothing
        // and keeps the popup open.
        EXPECT_EQ(c->last_request_id, k.differ ? before : before + 1) << k.confirmation;
        EXPECT_EQ(open(), k.differ) << k.confirmation;
        // The typed buffers outlive the harness, and a pair that differs leaves them filled.
        // Without the wipe the next row would start with old text.
        kiv_gui_password_buffers_wipe();
    }
}

// Length plays no part in this message: "short" and "shorter" are said to differ though neither
// would be accepted.
TEST(Gui_Login, TwoDifferentPasswordsAreSaidToDiffer) {
    struct Case {
        std::string_view typed, confirmed;
        bool differ;
    } cases[] = {
        {"password12", "password21", true},
        {"password12", "password1", true},
        {"short", "shorter", true},
        {"password12", "password12", false},
        {"password12", "", false},  // not typed yet
        {"", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kiv_gui_password_mismatch(c.typed, c.confirmed) == "The two passwords differ.", c.differ)
            << c.typed << " / " << c.confirmed;
        // The rule holds one way only: an empty confirmation gives no message, yet such a login is
        // not accepted either.
        if (c.differ) {
            EXPECT_FALSE(kiv_gui_password_acceptable(c.typed, c.confirmed));
        }
    }
}

TEST_F(Login, EnterLogsInAndLeavesNothingTyped) {
    c->connection->state = Kiv_Connection_State::AUTHENTICATING;
    c->login_state = Kiv_Login_State::INPUT_PASSWORD;
    // Made before anything is typed, so that it collects what is logged during the typing and the
    // login.
    Log_Capture log;
    Kiv_Gui_Harness h;
    frames(h, 3, true);
    EXPECT_FALSE(h.shows("Confirm")) << h.text;
    h.type("shortpass1");
    frames(h, 2);
    u64 before = c->last_request_id;
    h.key_tap(GLFW_KEY_ENTER);
    frames(h, 3);
    EXPECT_EQ(c->last_request_id, before + 1);  // the LOGIN request
    EXPECT_FALSE(open());
    EXPECT_EQ(c->login_state, Kiv_Login_State::NONE);
    // The popup's part ends once the request is sent. The connection goes on authenticating, as no
    // server answers here.
    EXPECT_EQ(c->connection->state, Kiv_Connection_State::AUTHENTICATING);
    EXPECT_TRUE(kiv_gui_password_buffers_wiped());
    for (const std::string &line : log.lines) EXPECT_EQ(line.find("shortpass1"), std::string::npos) << line;
}

TEST_F(Login, ALostConnectionClosesThePopupWithoutSending) {
    c->connection->state = Kiv_Connection_State::AUTHENTICATING;
    c->login_state = Kiv_Login_State::INPUT_PASSWORD;
    Kiv_Gui_Harness h;
    frames(h, 3, true);
    h.type("password123");
    frames(h, 2);
    // The connection drops between two frames with a password half entered. The popup notices when
    // it is next drawn, and must then close, wipe the text and end the login state by itself.
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
    u64 before = c->last_request_id;
    frames(h, 2);
    EXPECT_FALSE(open());
    EXPECT_EQ(c->last_request_id, before);
    EXPECT_EQ(c->login_state, Kiv_Login_State::NONE);
    EXPECT_TRUE(kiv_gui_password_buffers_wiped());
}

}  // namespace
