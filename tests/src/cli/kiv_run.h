#pragma once
// Runs the built kiv as a user would, with its own app-data folder.
#include <gtest/gtest.h>
#include <initializer_list>
#include <span>
#include <string>

#include "test_support.h"

struct Kiv_Run {
    Process_Result result;
    std::string out;
    std::string err;
};

inline Kiv_Run run_kiv(const std::string &app_data, std::span<const std::string_view> args) {
    std::string kiv = std::string(KIV_BINARY_DIR) + "/src/kiv";
    std::string env_value = "LOCALAPPDATA=" + app_data;
    Array<std::string_view> argv = {"env", env_value, kiv};
    argv.insert(argv.end(), args.begin(), args.end());
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    options.keep_empty_arguments = true;
    Kiv_Run r;
    Process p;
    EXPECT_TRUE(process_start(&p, argv, options));
    r.result = process_wait_draining(&p, &r.out, &r.err);
    return r;
}
inline Kiv_Run run_kiv(const std::string &app_data, std::initializer_list<std::string_view> args) {
    return run_kiv(app_data, std::span<const std::string_view>(args.begin(), args.size()));
}

// Where and how a run starts: its working folder, what it reads as standard
// input (empty: nothing) and extra "NAME=value" environment entries.
struct Kiv_Run_Options {
    std::string app_data;
    std::string working_directory;
    std::string input_path;
    Array<std::string> environment;
};

// run_as: a command the run goes through, such as setpriv to another user;
// program: the kiv to run, when not the built one (a copy that user can reach).
inline Process kiv_start(const Kiv_Run_Options &o, std::span<const std::string_view> args,
                         std::span<const std::string> run_as = {}, std::string_view program = {}) {
    std::string kiv = program.empty() ? std::string(KIV_BINARY_DIR) + "/src/kiv" : std::string(program);
    std::string app_data = "LOCALAPPDATA=" + o.app_data;
    Array<std::string_view> argv(run_as.begin(), run_as.end());
    argv.push_back("env");
    argv.push_back(app_data);
    for (const std::string &e : o.environment) argv.push_back(e);
    argv.push_back(kiv);
    argv.insert(argv.end(), args.begin(), args.end());
    Process_Options options;
    options.capture_output = true;
    options.capture_error = true;
    options.keep_empty_arguments = true;
    options.working_directory = o.working_directory;
    options.input_path = o.input_path;
    Process p;
    EXPECT_TRUE(process_start(&p, argv, options));
    return p;
}
inline Process kiv_start(const Kiv_Run_Options &o, std::initializer_list<std::string_view> args) {
    return kiv_start(o, std::span<const std::string_view>(args.begin(), args.size()));
}

inline Kiv_Run run_kiv(const Kiv_Run_Options &o, std::span<const std::string_view> args) {
    Process p = kiv_start(o, args);
    Kiv_Run r;
    r.result = process_wait_draining(&p, &r.out, &r.err);
    return r;
}
inline Kiv_Run run_kiv(const Kiv_Run_Options &o, std::initializer_list<std::string_view> args) {
    return run_kiv(o, std::span<const std::string_view>(args.begin(), args.size()));
}

// The commands that watch the folder reconcile it first; that line carries a
// time, so tests that compare whole outputs leave it out.
inline Kiv_Run without_reconcile_line(Kiv_Run r) {
    size_t at = r.out.find("Reconciled Changes (");
    if (at != std::string::npos) r.out.erase(at, r.out.find('\n', at) + 1 - at);
    return r;
}

// A first password as `init` asks for it: typed, then confirmed.
inline constexpr const char *KIV_TEST_PASSWORD_TWICE = "password123\npassword123\n";

// Makes root's app-data folder and the workspace folder ws, and runs `kiv init`
// there as email against the server on 127.0.0.1:port.
inline Kiv_Run kiv_init_workspace(const std::string &root, const std::string &ws, std::string_view email,
                                  const std::string &port) {
    EXPECT_TRUE(make_directory_recursive(root + "app/"));
    EXPECT_TRUE(make_directory_recursive(ws));
    EXPECT_TRUE(write_entire_file(root + "password", KIV_TEST_PASSWORD_TWICE));
    return run_kiv(Kiv_Run_Options{root + "app/", ws, root + "password", {}},
                   {"init", "-email", email, "-host", "127.0.0.1:" + port});
}

// Puts a workspace on a place of its project (or changes another setting) as
// a switch or a get would, past the commands: each text of its
// workspace.cfg is replaced by the one paired with it.
inline void edit_workspace_config(const std::string &ws,
                                  std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::string cfg = file_text(ws + ".kiv/workspace.cfg");
    for (const auto &[from, to] : changes) {
        size_t at = cfg.find(from);
        ASSERT_NE(at, std::string::npos) << from << "\n" << cfg;
        cfg.replace(at, from.size(), to);
    }
    ASSERT_TRUE(write_entire_file(ws + ".kiv/workspace.cfg", cfg, 0600));
}
