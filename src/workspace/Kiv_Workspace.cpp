/*
 * Turns a workspace's connection and record into the text of workspace.cfg and back. The writer
 * puts host, port, email, token and workspace behind the header, and the reader takes them in that
 * same order, so a change to one needs its match in the other.
 */
#include "workspace/Kiv_Workspace.h"

std::string kiv_workspace_config_text(std::string_view host, std::string_view port, std::string_view email,
                                      const Kiv_Workspace_Stored_Token &token, const Kiv_Workspace &workspace) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, std::string(host), "host", 0);
    write_text(text, std::string(port), "port", 0);
    write_text(text, std::string(email), "email", 0);
    if (!token.sealed.empty())
        write_text(text, token.sealed, "token", 0);
    else
        write_text(text, token.plain, "token", 0);
    write_text(text, workspace, "workspace", 0);
    return text;
}

bool kiv_workspace_config_read(std::string_view text, s64 offset, u32 data_version, std::string *host,
                               std::string *port, std::string *email, Kiv_Workspace_Stored_Token *token,
                               Kiv_Workspace *workspace) {
    if (!read_text(text, &offset, host, 0) || !read_text(text, &offset, port, 0) || !read_text(text, &offset, email, 0))
        return false;
    if (data_version >= 9) {
        // Decimal digits with no ":" after them are a plain token; anything
        // else is the sealed string.
        s64 at = offset;
        Kiv_Workspace_Stored_Token read;
        if (!read_text(text, &at, &read.sealed, 0)) {
            // The failed try may have moved the position or left part of a string, so both are
            // reset.
            at = offset;
            read.sealed.clear();
            if (!read_text(text, &at, &read.plain, 0)) return false;
        } else if (read.sealed.empty()) {
            // An empty sealed string would pass for the plain form with token 0.
            return false;
        }
        *token = std::move(read);
        offset = at;
    }
    // Text left over after the workspace property fails the read too.
    return read_text(text, &offset, workspace, 0) && dv_text_rest_is_blank(text, offset);
}
