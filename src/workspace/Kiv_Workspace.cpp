#include "workspace/Kiv_Workspace.h"

std::string kiv_workspace_config_text(std::string_view host, std::string_view port, std::string_view email, u64 token,
                                      const Kiv_Workspace &workspace) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, std::string(host), "host", 0);
    write_text(text, std::string(port), "port", 0);
    write_text(text, std::string(email), "email", 0);
    write_text(text, token, "token", 0);
    write_text(text, workspace, "workspace", 0);
    return text;
}

bool kiv_workspace_config_read(std::string_view text, s64 offset, u32 data_version, std::string *host, std::string *port,
                               std::string *email, u64 *token, Kiv_Workspace *workspace) {
    if (!read_text(text, &offset, host, 0) || !read_text(text, &offset, port, 0) || !read_text(text, &offset, email, 0)) return false;
    if (data_version >= 9 && !read_text(text, &offset, token, 0)) return false;
    return read_text(text, &offset, workspace, 0) && dv_text_rest_is_blank(text, offset);
}
