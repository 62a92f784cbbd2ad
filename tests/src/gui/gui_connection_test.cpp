// Choosing a server: the server text split, the e-mail rule, the display
// text and index of saved connections, and the connection editor popup.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Connection.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Main_Window.h"

#include "Kiv_Gui_Harness.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

TEST(Gui_Connection, ServerTextSplitsIntoHostAndPort) {
    struct Case {
        std::string_view text, host, port;
        bool usable;
    } cases[] = {
        {"srv:9000", "srv", "9000", true},   {"srv", "srv", "", true},
        {"srv:", "srv", "", true},           {"", "", "", true},
        {"srv:80", "srv", "", false},  // below 1024
        {"srv:1023", "srv", "", false},      {"srv:1024", "srv", "1024", true},
        {"srv:65535", "srv", "65535", true}, {"srv:65536", "srv", "", false},
        {"srv:123456", "srv", "", false},  // six digits
        {"srv:9x00", "srv", "", false},      {"[::1]:9000", "[::1]", "9000", true},
        {"[::1]", "[::1]", "", true},       // the colons inside the brackets are the address's
        {"a:b:9000", "a:b", "9000", true},  // the last colon separates the port
    };
    for (const Case &c : cases) {
        // A bad port still gives back the host, but with an empty port and usable false. A missing
        // port is usable and stays empty: "srv:" gives "srv" and "", while "srv:80" gives the same
        // two texts and is refused.
        Kiv_Gui_Server_Split s = kiv_gui_split_server_text(c.text);
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.usable, c.usable) << c.text;
    }
    // A host longer than its field is refused rather than cut.
    std::string long_host(130, 'h');
    EXPECT_FALSE(kiv_gui_split_server_text(long_host + ":9000").usable);
    // 127 characters still fit and 130 do not; the port is not counted towards the host's length.
    EXPECT_TRUE(kiv_gui_split_server_text(std::string(127, 'h') + ":9000").usable);
}

TEST(Gui_Connection, AnUnusableServerTextSaysWhy) {
    // One message covers each kind of bad port: too high (99999), too low (1023) and not a number
    // (90a0).
    const std::string_view port = "The server's port must be a number from 1024 to 65535.";
    struct Case {
        std::string text;
        std::string_view problem;
    } cases[] = {
        {"", ""},
        {"studio", ""},
        {"studio:", ""},
        {"studio:1024", ""},
        {"[::1]:9000", ""},
        {"127.0.0.1:99999", port},
        {"studio:1023", port},
        {"studio:90a0", port},
        {std::string(200, 'h') + ":9000", "The server's host name is too long."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kiv_gui_server_problem(c.text), c.problem) << c.text;
        // The message and the split have to agree: a text has no problem exactly when it is
        // usable. A rule added to one of the two functions must reach the other, or the user would
        // be refused without a reason or warned about a text that works.
        EXPECT_EQ(c.problem.empty(), kiv_gui_split_server_text(c.text).usable) << c.text;
    }
    EXPECT_EQ(kiv_gui_email_problem("ada@studio"), "");
    EXPECT_EQ(kiv_gui_email_problem("ada"), "Enter an email address (name@host).");
}

// Valid means exactly one "@" with something on both sides. Nothing more is asked of the host, so
// "a@b" passes, while "a@b@c" fails on its second "@".
TEST(Gui_Connection, EmailNeedsOneAtInside) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"ada@example.com", true}, {"a@b", true},   {"", false},      {"ada", false},
        {"@example.com", false},   {"ada@", false}, {"a@b@c", false}, {"bot", false},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_email_valid(c.text), c.valid) << c.text;
}

TEST(Gui_Connection, DisplayTextAndTheCurrentIndex) {
    Kiv_Gui gui;
    // With an empty list there is nothing to clamp to: the text is empty and the index stays -1.
    EXPECT_EQ(kiv_gui_get_connection_def_str(&gui, -1), "");
    EXPECT_EQ(gui.current_connection_index, -1);
    // The fields are name, host, port and e-mail. The second and third entries have no name, which
    // changes the display text below.
    gui.connection_defs = {{"office", "srv", "9000", "dev"}, {"", "srv", "9000", "dev"}, {"", "h", "9100", "e@x"}};
    // The e-mail comes first, then the name with the server in brackets. Without a name the server
    // stands alone, with no brackets.
    EXPECT_EQ(kiv_gui_connection_def_text(gui.connection_defs[0]), "dev|office (srv:9000)");
    EXPECT_EQ(kiv_gui_connection_def_text(gui.connection_defs[1]), "dev|srv:9000");

    struct Case {
        s64 stored, clamped;
    } cases[] = {{-1, 0}, {-7, 0}, {0, 0}, {2, 2}, {3, 2}, {40, 2}};
    for (const Case &c : cases) {
        gui.current_connection_index = c.stored;
        // Index -1 asks for the current entry. The stored index is first brought into the list and
        // written back, so the call changes the GUI's state: with three entries 40 becomes 2 and
        // -7 becomes 0.
        Kiv_Connection_Def *d = kiv_gui_get_connection_def(&gui, -1);
        EXPECT_EQ(gui.current_connection_index, c.clamped) << c.stored;
        // The result points into the vector itself, so it must not be kept across a change of the
        // list.
        EXPECT_EQ(d, &gui.connection_defs[(size_t)c.clamped]) << c.stored;
    }
    // An explicit index is taken as given; the current index, 2 after the loop, plays no part.
    EXPECT_EQ(kiv_gui_get_connection_def(&gui, 1), &gui.connection_defs[1]);
    Kiv_Connection_Def defaults = kiv_gui_connection_from_fields("", "", "", "a@b");
    EXPECT_EQ(defaults.host, "localhost");
    EXPECT_EQ(defaults.port, "9000");
}

// Runs the editor popup with an application object of its own. The global app points to it for the
// length of a test, and the popup under test is itself a global that has to be gone before the
// next test.
struct Editor : ::testing::Test {
    Kiv_App a;
    Kiv_App *saved = nullptr;
    Kiv_Gui gui;
    void SetUp() override {
        saved = app;
        app = &a;
        // The settings file is written below this path, so each test gets a fresh folder for it.
        a.app_data_path = make_test_folder();
        a.gui = &gui;
    }
    void TearDown() override {
        // A test may end with its popup still open. Both steps matter: without the delete it would
        // leak, and without the null the next test's open would do nothing, because one popup is
        // taken to be there already.
        delete gui_connection_popup;
        gui_connection_popup = nullptr;
        // The member a ends with the fixture, so the global must not go on pointing to it.
        app = saved;
    }
    void draw(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            gui_style_update();
            Kiv_Gui_Harness::window("page", [&] { kiv_gui_connections_popup(&gui); });
        });
    }
    // Opens the popup and draws it in the same frame and inside the same window "page" that draw()
    // uses. ImGui ties a popup's id to the window it is opened in, so another window here would
    // leave it undrawn.
    void open(Kiv_Gui_Harness &h, s64 index) {
        h.frame([&] {
            gui_style_update();
            Kiv_Gui_Harness::window("page", [&] {
                kiv_gui_connections_popup_open(&gui, index);
                kiv_gui_connections_popup(&gui);
            });
        });
    }
};

TEST_F(Editor, EditStartsFromTheEntryAndKeepsItsPlace) {
    gui.connection_defs = {{"", "a", "9001", "x@y"}, {"office", "srv", "9000", "dev@x"}};
    Kiv_Gui_Harness h;
    open(h, 1);
    ASSERT_NE(gui_connection_popup, nullptr);
    // ImGui shows only what stands before "##", but the whole string is the window's name, which
    // the lookups below need.
    EXPECT_EQ(gui_connection_popup->title, "Edit Connection##connection_edit_popup");
    EXPECT_EQ(gui_fixed_view(gui_connection_popup->fields.server), "srv:9000");
    EXPECT_EQ(gui_fixed_view(gui_connection_popup->fields.name), "office");
    Kiv_Gui_Connection_Popup *first = gui_connection_popup;
    kiv_gui_connections_popup_open(&gui, -1);  // a second open while one is there does nothing
    EXPECT_EQ(gui_connection_popup, first);

    draw(h, 2);
    EXPECT_TRUE(h.shows("Email")) << h.text;
    // The port changes; "Edit" writes the entry in place and selects it.
    gui_fixed_set(&gui_connection_popup->fields.server, "srv:9100");
    ImGuiWindow *popup = ImGui::FindWindowByName("Edit Connection##connection_edit_popup");
    ASSERT_NE(popup, nullptr);
    // The buttons are the last row, so the middle of that row lies half a frame height above the
    // lower edge of the content.
    f32 y = popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2;
    h.click(ImVec2(popup->ContentRegionRect.Min.x + 10, y));
    draw(h, 3);
    // Accepting deletes the popup and clears the global, so gui_connection_popup must not be used
    // after this point.
    EXPECT_EQ(gui_connection_popup, nullptr);
    ASSERT_EQ(gui.connection_defs.size(), 2u);
    EXPECT_EQ(gui.connection_defs[1].port, "9100");
    EXPECT_EQ(gui.connection_defs[1].name, "office");
    EXPECT_EQ(gui.current_connection_index, 1);
    std::string settings;
    // The edit is on disk as soon as the popup has closed, with no separate save.
    ASSERT_EQ(read_entire_file(a.app_data_path + "kiv_gui.ini", &settings), Read_Result::OK);
    EXPECT_NE(settings.find("9100"), std::string::npos) << settings;
}

TEST_F(Editor, AddAppendsWithDefaultsAndTheCloseButtonChangesNothing) {
    Kiv_Gui_Harness h;
    open(h, -1);
    EXPECT_EQ(gui_connection_popup->title, "Add Connection##connection_edit_popup");
    draw(h, 2);
    ImGuiWindow *popup = ImGui::FindWindowByName("Add Connection##connection_edit_popup");
    ASSERT_NE(popup, nullptr);
    // Nothing typed: the e-mail is not usable, so "Add" does nothing.
    f32 y = popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2;
    ImVec2 add(popup->ContentRegionRect.Min.x + 10, y);
    h.click(add);
    draw(h, 3);
    EXPECT_TRUE(gui.connection_defs.empty());
    // The refused click left the popup open, which is why its fields can still be reached here.
    gui_fixed_set(&gui_connection_popup->fields.email, "ada@example.com");
    // The same point is clicked again, which works as long as the popup has neither moved nor
    // changed its height since it was measured.
    h.click(add);
    draw(h, 3);
    ASSERT_EQ(gui.connection_defs.size(), 1u);
    EXPECT_EQ(gui.connection_defs[0].host, "localhost");
    EXPECT_EQ(gui.connection_defs[0].port, "9000");
    EXPECT_EQ(gui.current_connection_index, 0);

    // The close button: the list stays and the next open starts afresh.
    open(h, -1);
    gui_fixed_set(&gui_connection_popup->fields.email, "someone@else");
    draw(h, 2);
    popup = ImGui::FindWindowByName("Add Connection##connection_edit_popup");
    ASSERT_NE(popup, nullptr);
    ImRect title = popup->TitleBarRect();
    // ImGui's close button is a square of the font size, one frame padding in from the right edge.
    // With a font size of 13 and a padding of 4 its middle is 10.5 pixels from that edge.
    h.click(ImVec2(title.Max.x - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().FramePadding.x, title.GetCenter().y));
    draw(h, 3);
    EXPECT_EQ(gui_connection_popup, nullptr);
    EXPECT_EQ(gui.connection_defs.size(), 1u);
    open(h, -1);
    // The address typed before closing must not come back.
    EXPECT_EQ(gui_fixed_view(gui_connection_popup->fields.email), "");
}

}  // namespace

namespace {

// "Connect To Server" for the current client of a GUI.
struct Connect_Popup : ::testing::Test {
    Kiv_Gui gui;
    Kiv_Client *c = nullptr;
    std::string ws;
    void SetUp() override {
        std::string folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        ws = folder + "ws/";
        ASSERT_TRUE(make_directory_recursive(ws));
        c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, false, test_client_options());
        ASSERT_NE(c, nullptr);
        gui.clients.push_back(c);
        gui.current_client_index = 0;
    }
    void TearDown() override {
        // c is null when SetUp stopped at an earlier assertion. The list in gui only borrows the
        // client; it is ended here, disconnected first and then destroyed.
        if (c) {
            kiv_client_disconnect(c);
            kiv_client_destroy(c, false);
        }
        // SetUp switched the shared app to GUI mode; tests that follow get the CLI mode back.
        app->mode = Kiv_App_Mode::CLI;
    }
    void frames(Kiv_Gui_Harness &h, int n, bool open_it = false) {
        h.frames(n, [&] {
            gui_style_update();
            if (open_it) ImGui::OpenPopup(KIV_GUI_CONNECT_POPUP);
            // The lambda holds the parameter by reference, so the popup is opened in the first
            // frame only. For frames(h, 3, true) that is one opening and three drawings; opening
            // it each time would bring it back after "Connect" had closed it.
            open_it = false;
            kiv_gui_connect_to_server_popup(&gui);
        });
    }
    // "Connect", the popup's last row.
    void press_connect(Kiv_Gui_Harness &h) {
        ImGuiWindow *popup = ImGui::FindWindowByName(KIV_GUI_CONNECT_POPUP);
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run.
        ASSERT_NE(popup, nullptr);
        h.click(
            ImVec2(popup->ContentRegionRect.Min.x + 10, popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2));
        frames(h, 3);
    }
};

TEST_F(Connect_Popup, WithoutSavedConnectionsTheDefaultsAreSavedAndUsed) {
    Kiv_Gui_Harness h;
    frames(h, 3, true);
    EXPECT_TRUE(h.shows("Server")) << h.text;
    ImGuiWindow *popup = ImGui::FindWindowByName(KIV_GUI_CONNECT_POPUP);
    ASSERT_NE(popup, nullptr);
    // The e-mail field: the first row, right of its label.
    h.click(ImVec2(popup->ContentRegionRect.Max.x - 20, popup->ContentRegionRect.Min.y + ImGui::GetFrameHeight() / 2));
    // The field needs frames after the click to take the keyboard focus before anything is typed.
    frames(h, 2);
    h.type("ada@example.com");
    frames(h, 3);
    press_connect(h);
    ASSERT_EQ(gui.connection_defs.size(), 1u);
    EXPECT_EQ(gui.connection_defs[0].host, "localhost");
    EXPECT_EQ(gui.connection_defs[0].port, "9000");
    EXPECT_EQ(gui.connection_defs[0].email, "ada@example.com");
    EXPECT_EQ(gui.current_connection_index, 0);
    EXPECT_EQ(c->host, "localhost");
    EXPECT_EQ(c->email, "ada@example.com");
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("ada@example.com"), std::string::npos);
    // It connects, or, with nothing listening there, will try again.
    EXPECT_TRUE(c->connection->state != Kiv_Connection_State::DISCONNECTED || c->time_can_reconnect != KIV_NEVER);
    // ImGui keeps the record of a closed window, so the lookup still finds it; Active tells
    // whether it is being shown.
    EXPECT_FALSE(ImGui::FindWindowByName(KIV_GUI_CONNECT_POPUP)->Active);
}

TEST_F(Connect_Popup, ASavedConnectionIsTakenWhateverTheFieldsHeld) {
    // A saved entry is used as it stands: port 1 is lower than the server text would accept, yet
    // it reaches the client unchanged.
    gui.connection_defs = {{"", "srv-a", "9100", "a@x"}, {"", "127.0.0.1", "1", "b@x"}};
    gui.current_connection_index = 7;  // stale: the last one is meant
    Kiv_Gui_Harness h;
    frames(h, 3, true);
    press_connect(h);
    EXPECT_EQ(gui.current_connection_index, 1);
    EXPECT_EQ(gui.connection_defs.size(), 2u);
    EXPECT_EQ(c->host, "127.0.0.1");
    EXPECT_EQ(c->port, "1");
    EXPECT_EQ(c->email, "b@x");

    // Without a current client the button does nothing.
    gui.current_client_index = 3;
    c->host = "untouched";
    frames(h, 2, true);
    press_connect(h);
    EXPECT_EQ(c->host, "untouched");
}

}  // namespace
