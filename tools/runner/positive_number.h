#pragma once

// A command-line check that names the bad value plainly (CLI11's own prints its whole range).

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

namespace runner {

inline CLI::Validator positive_number() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            char* end = nullptr;
            double number = strtod(value.c_str(), &end);
            if(value.empty() || *end != '\0' || !(number > 0)) return value + " is not a positive number";
            return "";
        },
        "POSITIVE");
}

}  // namespace runner
