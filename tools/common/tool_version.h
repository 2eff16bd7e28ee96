#pragma once

// The version line every host tool prints for --version: the tool's name and the build's commit.

#include <string>

std::string tool_version(const std::string& tool);
