#include "Kiv_Asset_Path.h"

static bool component_is_valid(std::string_view c) {
    if (c.empty() || c == "." || c == ".." || (s64)c.size() > KIV_ASSET_PATH_COMPONENT_MAX_BYTES) return false;
    for (char ch : c) {
        unsigned char b = (unsigned char)ch;
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == '\\') return false;
    }
    return true;
}

bool kiv_asset_path_name_is_valid(std::string_view name) {
    if (name.ends_with('/')) name.remove_suffix(1);
    return component_is_valid(name);
}

bool kiv_asset_path_is_valid(std::string_view path) {
    if (path.empty() || (s64)path.size() > KIV_ASSET_PATH_MAX_BYTES) return false;
    if (path.ends_with('/')) path.remove_suffix(1);
    bool first = true;
    while (true) {
        size_t slash = path.find('/');
        std::string_view c = path.substr(0, slash);
        if (!component_is_valid(c)) return false;
        // "c:" would name a drive on a Windows peer.
        if (first && c.size() == 2 && c[1] == ':' && ((c[0] | 0x20) >= 'a' && (c[0] | 0x20) <= 'z')) return false;
        first = false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}
