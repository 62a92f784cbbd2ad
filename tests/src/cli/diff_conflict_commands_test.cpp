// The diff and conflict commands' refusals, in the order they check their
// options, run as the built kiv in a folder that is no workspace yet: what
// passes the options opens that folder's client, which has no server to
// connect to, except conflict-list, which never connects.
#include <gtest/gtest.h>

#include "kiv_run.h"
#include "test_support.h"

namespace {

TEST(Diff_Conflict_Commands, EachCommandChecksItsOptionsInOrder) {
    std::string root = make_test_folder();
    std::string app_data = root + "app/";
    std::string folder = root + "plain/";
    ASSERT_TRUE(make_directory_recursive(app_data));
    ASSERT_TRUE(make_directory_recursive(folder));
    const std::string no_arguments =
        "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n";
    const std::string no_server = "Error: Couldn't connect to server\n";
    const std::string diff =
        "  kiv diff -file <file relative path> -rev <revision / delta revision (default -1, optional)> -rev <revision "
        "/ delta revision (optional)>\n"
        "  kiv diff -file <file relative path> -cl <cl id / tag name (optional)> -cl <cl id / tag name (optional)>\n"
        "\n"
        "If no rev and no cl parameters are passed, it will diff with local with previous revision. -rev and -cl can "
        "be intertwined.\n"
        "If a specific revision number is passed, it will compare with that revision. To use delta you need prefix "
        "with + or - (e.g. +3), other_rev will be relative to rev.\n"
        "Delta revisions will be based on the previous argument (e.g. -cl 13 -rev +1 will use the revision from "
        "changelist 13 and the one after that).\n";
    const std::string list =
        "\tkiv conflict-list <file paths (optional)>\n\nIf file paths are passed they will be used to filter what is "
        "display, otherwise it will list all conflicts.\n";
    const std::string resolve =
        "\tkiv conflict-resolve -keep <ours, theirs> -allow_resolved <bool (default false)> <file paths "
        "(optional)>\n\nIf no file paths are passed it will apply it to all conflicts that need resolving (to apply to "
        "all you need to pass -allow_resolved true).\n";
    const std::string reset =
        "\tkiv conflict-reset <file paths (optional)>\n\nIf no file paths are passed it will "
        "reset all conflicts.\n";
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string out_ends;  // the end of standard output
    };
    const Case cases[] = {
        {{"diff"}, no_arguments + diff},
        {{"diff", "-rev", "1"}, "Error: No file paths provided.\n" + diff},
        {{"diff", "-rev", "1", "-file"}, "Error: No file paths provided.\n" + diff},
        {{"diff", "-file", ""}, "Error: No file paths provided.\n" + diff},
        // These end after their ERROR line, without usage.
        {{"diff", "-file", "art/", "-bad", "1"}, "Cannot diff directories\n"},
        {{"diff", "-file", "a.txt", "-rev", "1", "-cl"}, "Found argument '-cl' without any value for it, aborting\n"},
        {{"diff", "-file", "a.txt", "-x", "1"},
         "Found invalid argument -x\nError: Expected to find -rev or -cl.\n" + diff},
        {{"diff", "-file", "a.txt", "-rev", "1", "-cl", "2"}, no_server + diff},
        {{"conflict-list", "a.txt"}, "Error: No branch set for this workspace.\n" + list},
        {{"conflict-resolve"}, no_arguments + resolve},
        {{"conflict-resolve", "-allow_resolved", "true"}, "Error: No -keep argument was passed.\n" + resolve},
        {{"conflict-resolve", "a.txt", "-keep"}, "Error: No -keep argument was passed.\n" + resolve},
        {{"conflict-resolve", "-keep", "mine", "-allow_resolved", "maybe"},
         "-allow_resolved has invalid value, valid options are 'true' and 'false'\n"},
        {{"conflict-resolve", "-keep", "mine"},
         "Error: Invalid -keep argument was passed, valid options are 'ours' and 'theirs'.\n" + resolve},
        {{"conflict-resolve", "-keep", "THEIRS", "-allow_resolved", "no", "a.txt"}, no_server + resolve},
        {{"conflict-reset"}, no_server + reset},
    };
    for (const Case &k : cases) {
        Process p = kiv_start(Kiv_Run_Options{app_data, folder, "", {}}, k.args);
        Kiv_Run r;
        r.result = process_wait(&p, &r.out, &r.err);
        SCOPED_TRACE(*k.args.begin());
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.result.exit_code, 1);
        ASSERT_GE(r.out.size(), k.out_ends.size());
        EXPECT_EQ(r.out.substr(r.out.size() - k.out_ends.size()), k.out_ends);
        // The offline list never tries to connect.
        if (*k.args.begin() == std::string_view("conflict-list")) {
            EXPECT_EQ(r.out.find("Connecting"), std::string::npos);
            EXPECT_EQ(r.out, k.out_ends);
        }
    }
}

}  // namespace
