/*
 * Walks the name component by component, so "a/../b" is refused while "a..b" passes; an empty name
 * passes too.
 */
#include "platform/tar/tar_path.h"

#include <string.h>

bool tar_path_is_contained(const char* name) {
    if(name[0] == '/') return false;
    for(const char* component = name; *component != '\0';) {
        size_t length = strcspn(component, "/");
        if(length == 2 && component[0] == '.' && component[1] == '.') return false;
        component += length;
        if(*component == '/') component++;
    }
    return true;
}
