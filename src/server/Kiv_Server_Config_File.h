#pragma once
// kiv_server.cfg as the start reads it. An administrator edits it by hand:
// blanks around its equals signs and after its values, empty lines between
// its settings and CR LF line ends say the same settings and are taken. The
// reader takes a file cut at a line's end, or a number cut short, without a
// word, and the server would then start on defaults without its hooks: so
// every line must say what the settings read from it say, or the start is
// refused saying which line or setting is wrong.
#include "protocol/Kiv_Server_Config.h"

// Reads the settings after the header at *offset, passing over empty lines
// between them. False when a line does not read.
bool kiv_server_config_read(std::string_view text, s64 *offset, Kiv_Server_Config *config);

// What is wrong with the file whose text the settings were read from (or,
// when !read, read from until a line failed), as the end of the sentence
// "<file> ...", with what to do about it; empty when every line says
// exactly what the settings hold.
std::string kiv_server_config_fault(std::string_view text, bool read, const Kiv_Server_Config &config);
