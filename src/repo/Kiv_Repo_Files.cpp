#include "repo/Kiv_Repo_Files.h"

#include "Platform/Platform_Time.h"

// Told by the application, which owns the run mode and the tick clock.
static bool repo_is_server = false;
static bool repo_tick_time_set = false;
static f64 repo_tick_time = 0;

void kiv_repo_set_server_role(bool is_server) { repo_is_server = is_server; }

void kiv_repo_set_tick_time(f64 tick_start) {
    repo_tick_time = tick_start;
    repo_tick_time_set = true;
}

bool kiv_repo_is_server() { return repo_is_server; }

f64 kiv_repo_tick_time() { return repo_tick_time_set ? repo_tick_time : seconds_since_init(); }
