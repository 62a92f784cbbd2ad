#include "repo/Kiv_Repo_Files.h"

#include "app/Kiv_App.h"

bool kiv_repo_is_server() { return app && app->mode == Kiv_App_Mode::SERVER; }

f64 kiv_repo_tick_time() { return app ? app->tick_start : seconds_since_init(); }
