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
    r.result = process_wait(&p, &r.out, &r.err);
    return r;
}
inline Kiv_Run run_kiv(const std::string &app_data, std::initializer_list<std::string_view> args) {
    return run_kiv(app_data, std::span<const std::string_view>(args.begin(), args.size()));
}
