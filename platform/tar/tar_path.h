#pragma once

// True if joining `name` below a folder stays inside it: not absolute and no ".." component.
// An archive is outside input; extraction must refuse names for which this is false.
bool tar_path_is_contained(const char* name);
