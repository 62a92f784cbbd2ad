// The keys of the real `kiv gui` against a local server, while a
// command-line workspace of the same project works beside it: F5 reconciles
// the shown workspace, which by then knows the changelist the other one
// committed, and Ctrl+G with that changelist's tag opens it. The program
// tells what it did in its workspace log and its trace (KIV_GUI_TRACE).
#include <gtest/gtest.h>

#include "Kiv_Test_Server.h"
#include "gui_driver.h"

namespace {

struct Gui_Frame_E2e : ::testing::Test {
    Test_Server server;
    std::string root, app_data;
    Gui_Driver gui;

    std::string ws(const char *who) const { return root + who + "/"; }
    Kiv_Run kiv(const char *who, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{app_data, ws(who), input, {}}, args);
    }
    void SetUp() override {
        ASSERT_FALSE(get_environment_variable("DISPLAY").empty()) << "run under xvfb-run";
        root = make_test_folder();
        app_data = root + "app/";
        server.folder = root + "server/";
        ASSERT_TRUE(make_directory_recursive(server.folder));
        // A ready key: a new one takes a sanitized server seconds under load.
        make_server_folder(server.folder);
        gui.init(root, app_data);
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
        for (const char *who : {"shown", "cli"}) {
            ASSERT_TRUE(make_directory_recursive(ws(who)));
            Kiv_Run r =
                kiv(who, {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port}, root + "password");
            ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        }
        gui.log_path = log();
    }
    std::string log() const { return ws("shown") + ".kiv/logs/log.txt"; }
    // Polls the log until it holds the text that many times.
    bool log_holds(std::string_view text, s64 times = 1) {
        return wait_for([&] { return count_of(read_text(log()), text) >= times; });
    }
    // Ctrl+G, the words, Enter; the modal's field takes the keys before they are typed.
    void go_to(std::string_view words, s64 times) {
        gui.chord("ctrl", "g");
        ASSERT_TRUE(gui.wait_trace("go to: typing", times));
        gui.type(words);
        gui.key("Return");
    }
};

TEST_F(Gui_Frame_E2e, F5ReconcilesKnowingTheOtherCommitAndCtrlGOpensItByTag) {
    gui.start({"-workspace", ws("shown")});
    // Drawing, the GUI has its workspace log open (the command line's earlier one set aside).
    ASSERT_FALSE(gui.first_frame().empty());
    ASSERT_TRUE(log_holds("Finished syncing project alpha")) << read_text(log());

    // The command line commits beside it and tags what it committed.
    ASSERT_TRUE(write_entire_file(ws("cli") + "notes.txt", "from the command line\n"));
    Kiv_Run commit = kiv("cli", {"commit", "-ws_cl", "1", "-message", "beside the gui"});
    ASSERT_EQ(commit.result.exit_code, 0) << commit.out << commit.err;
    ASSERT_NE(commit.out.find("Committed changelist 1"), std::string::npos) << commit.out;
    Kiv_Run tag = kiv("cli", {"tag-add", "-name", "Nightly", "-cl", "1"});
    ASSERT_EQ(tag.result.exit_code, 0) << tag.out << tag.err;
    ASSERT_TRUE(log_holds("Changelist 1 was committed by user")) << read_text(log());

    // F5 over the window: one full reconcile of the shown workspace.
    gui.move_to(550, 350);
    gui.key("F5");
    ASSERT_TRUE(log_holds("[F5] User requested full reconcile")) << read_text(log());
    auto reconciled_after_key = [&] {
        std::string t = read_text(log());
        return t.find("Reconciled", t.find("[F5] User requested full reconcile")) != std::string::npos;
    };
    EXPECT_TRUE(wait_for(reconciled_after_key)) << read_text(log());

    // Ctrl+G, the tag in other letters, Enter: the changelist it tags opens.
    ASSERT_NO_FATAL_FAILURE(go_to("nIGHTLY", 1));
    EXPECT_TRUE(gui.wait_trace("changelist window 1 revision 0"));

    // "head" names the same changelist: the shown workspace knows the other's commit.
    ASSERT_NO_FATAL_FAILURE(go_to("head", 2));
    EXPECT_TRUE(gui.wait_trace("changelist window 1 revision 0", 2));

    Kiv_Run stopped = gui.stop();
    EXPECT_EQ(stopped.result.exit_code, 0) << stopped.out << stopped.err;
}

}  // namespace
