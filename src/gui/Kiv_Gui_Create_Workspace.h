#pragma once
// The page shown instead of the workspace views while the GUI has no
// workspace ("No known Kiv Workspaces" and its button), and the wizard that
// makes a folder a workspace (or opens one that is already), optionally with
// a server of its own under .kiv_server/, and connects it.
#include "gui/Kiv_Gui_Connection.h"

constexpr s64 KIV_GUI_WIZARD_PATH_CAPACITY = 1024;
constexpr std::string_view KIV_GUI_BUILT_IN_HOST = "127.0.0.1";
constexpr std::string_view KIV_GUI_BUILT_IN_SERVER_FOLDER = ".kiv_server/";

// The wizard's form: empty at program start and kept between uses, so that
// it shows what was typed last time.
struct Kiv_Gui_Wizard {
    char path[KIV_GUI_WIZARD_PATH_CAPACITY] = {};
    bool built_in = false;
    String_Fixed<KIV_GUI_PORT_TEXT_CAPACITY> built_in_port;
    Kiv_Gui_Connection_Fields fields;
    std::string error;  // why the last confirmation made no workspace
};
extern Kiv_Gui_Wizard gui_wizard;

// ---- Decisions ------------------------------------------------------------------

enum class Kiv_Gui_Wizard_Mode : u8 { CREATE = 0, OPEN = 1 };
enum class Kiv_Gui_Wizard_Note : u8 {
    NONE = 0,
    ALREADY_WORKSPACE = 1,
    NOT_A_DIRECTORY = 2,
    INSIDE_WORKSPACE = 3,  // a new workspace would take files of another
    HOLDS_WORKSPACE = 4,   // ... or hold another with its .kiv/
};
struct Kiv_Gui_Wizard_Path {
    Kiv_Gui_Wizard_Mode mode = Kiv_Gui_Wizard_Mode::CREATE;
    bool acceptable = false;
    Kiv_Gui_Wizard_Note note = Kiv_Gui_Wizard_Note::NONE;
    std::string folder;     // the folder the path leads to (get_resolved_path), with its trailing '/'
    std::string workspace;  // the other workspace of INSIDE_ or HOLDS_WORKSPACE
};
// known: the workspaces the GUI has, besides those found on the disk: the
// folders above the path and, with look_inside (a listing: not for every
// frame), those right in it.
Kiv_Gui_Wizard_Path kiv_gui_wizard_check_path(std::string_view path, std::span<const std::string> known = {},
                                              bool look_inside = false);
// The note's line under the path; empty for none.
std::string kiv_gui_wizard_note_text(const Kiv_Gui_Wizard_Path &path);
// "9000" for an empty port text.
std::string_view kiv_gui_wizard_effective_port(std::string_view port);
// A saved connection to this machine (localhost in any case, or 127.0.0.1) on that port.
bool kiv_gui_wizard_local_server_clash(const Array<Kiv_Connection_Def> &defs, std::string_view effective_port);
bool kiv_gui_wizard_can_confirm(const Kiv_Gui_Wizard_Path &path, bool connection_valid, bool built_in, bool port_valid);
// Why the confirmation is disabled, shown beside it; empty when it is not.
// connection_problem is the connection fields' own reason (empty when they
// are usable).
std::string_view kiv_gui_wizard_blocked_reason(const Kiv_Gui_Wizard_Path &path, std::string_view connection_problem,
                                               bool built_in, bool port_valid);
// A path that names nothing yet, which the wizard offers to make as a folder.
bool kiv_gui_wizard_can_make_folder(std::string_view path);
// Registers (and in Create mode configures and connects) the folder; false,
// with the wizard's error set, when no workspace came of it.
bool kiv_gui_wizard_confirm(Kiv_Gui *gui, const Kiv_Gui_Wizard_Path &path);

// A new use of the wizard, with the form as the last use left it.
void kiv_gui_wizard_open(Kiv_Gui *gui);

// ---- In the frame ---------------------------------------------------------------

void kiv_gui_render_no_workspace(Kiv_Gui *gui);
void kiv_gui_render_create_workspace(Kiv_Gui *gui);
// The page the main frame's create-workspace window shows: one of the two
// above, then the connection editor the wizard's dropdown opens.
void kiv_gui_create_workspace_page(Kiv_Gui *gui);
