/*
 * Turns icon names into the UTF-8 text of their glyphs. kiv_icons_init walks the name array once
 * and files each name under the code point its index gives, and kiv_get_icon_string then only
 * looks up the finished table. Until the init has run the table is empty, so a lookup gives the
 * fallback or the name.
 */
#include "util/Kiv_Icons.h"

// The index is the glyph's offset in the font, so inserting or moving a name shifts the glyph of
// those after it.
const std::string_view kiv_icon_names[KIV_ICON_COUNT] = {
    "windows",  "linux",    "mac",      "android",    "raspi",    "ps",        "xbox",   "browser",   "pc",
    "keyboard", "mouse",    "handheld", "controller", "vr",       "joystick",  "server", "drive",     "floppy",
    "cd",       "database", "cloud",    "monitor",    "tv",       "tablet",    "phone",  "watch",     "terminal",
    "code",     "pencil",   "brush",    "hammer",     "shovel",   "sword",     "bow",    "gun",       "book",
    "bomb",     "fire",     "skull",    "ghost",      "bug",      "helmet",    "wizard", "scarecrow", "trophy",
    "powerup",  "car",      "bike",     "boat",       "plane",    "mountains", "light",  "sun",       "moon",
    "building", "archive",  "hd",       "cc",         "language", "music",     "video",  "steam",     "itch",
    "appstore", "dropbox",  "aws",      "google",     "unity",    "git",       "docker",
};

Table<std::string_view, std::string> kiv_icon_table;

void kiv_icons_init() {
    if (!kiv_icon_table.empty()) return;
    kiv_icon_table.reserve((size_t)KIV_ICON_COUNT);
    for (s64 i = 0; i < KIV_ICON_COUNT; i++) {
        // For "docker", i = 69 gives U+E075, bytes EE 81 B5.
        u32 c = KIV_ICON_FIRST_CODE_POINT + (u32)i;
        // Every code point of the range takes three bytes in UTF-8.
        char glyph[3] = {(char)0xEE, (char)(0x80 | ((c >> 6) & 0x3F)), (char)(0x80 | (c & 0x3F))};
        kiv_icon_table.emplace(kiv_icon_names[i], std::string(glyph, 3));
    }
}

// A hit is a view into the table's string, a miss a view of the caller's own text.
std::string_view kiv_get_icon_string(std::string_view name, std::string_view fallback) {
    auto it = kiv_icon_table.find(name);
    if (it != kiv_icon_table.end()) return it->second;
    return fallback.empty() ? name : fallback;
}
