#include "Base/Base.h"

// Until the command dispatcher lands the program only knows its help.
int main(int argc, char **argv) {
    std::string_view command = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    if (command == "help") {
        print("kiv 1.0.5\nUsage: % <command> [parameters]\n", "kiv");
        return 0;
    }
    print("No arguments passed. If you need more information, try running:\n  % help\n", "kiv");
    return 1;
}
