#pragma once
// A notification kept for the user's answer: another user asking for a lock,
// or a lock of this user's that came or went.
#include "protocol/Kiv_Notification.h"

struct Kiv_Actionable_Notification {
    u64 id = 0;  // from 1, never reused within a client's life
    Kiv_Notification notification;
    f64 time_received = 0;  // seconds since program start
};
