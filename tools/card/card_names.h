#pragma once

// Names between the host and the card: UTF-8 on the host, code page 437 at the FAT module's
// interface (which keeps UTF-16 long names and code page 437 short names on the card).

#include <string>

namespace card_names {

// False, with the problem, when the name is not UTF-8 or holds a character code page 437 lacks.
bool to_card(const std::string& utf8, std::string* cp437, std::string* problem);
// Always valid UTF-8 (characters the module could not express arrive as '?').
std::string to_host(const std::string& cp437);

}  // namespace card_names
