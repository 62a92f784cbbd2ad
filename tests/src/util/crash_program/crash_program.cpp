// kiv_crash_program <dump folder> <segv|abort|none> [log root...]
// Opens one log under each root, writes a few hundred lines to each, then
// crashes the chosen way ("none" returns 0 instead).
#include <cstdlib>

#include "util/Kiv_Crash.h"
#include "util/Kiv_Log.h"

__attribute__((noinline, no_sanitize("address", "undefined"))) void crash_by_null_pointer() {
    volatile int *volatile pointer = nullptr;
    *pointer = 1;
}

int main(int argc, char **argv) {
    kiv_crash_install();
    if (argc < 3) return 2;
    kiv_crash_set_dump_folder(argv[1]);
    std::string_view mode = argv[2];

    static Kiv_Client_Logger_Data records[8];
    for (int i = 3; i < argc && i - 3 < 8; i++) {
        Kiv_Client_Logger_Data *data = &records[i - 3];
        kiv_log_init(data, Kiv_Logger_Output::CONSOLE, Kiv_Log_Level::ERROR);
        if (!kiv_log_open_file(data, argv[i])) return 3;
        Push_Logger installed(&Kiv_Client_Logger_Data::logger, data);
        for (int line = 0; line < 300; line++) log_info("log % line % before the crash", i - 2, line);
    }

    if (mode == "segv") crash_by_null_pointer();
    if (mode == "abort") abort();
    return 0;
}
