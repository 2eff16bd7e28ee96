#pragma once

// `runner serve`: the device in a browser page on 127.0.0.1 (serve.cpp).

namespace CLI {
class App;
}

namespace runner {

void serve_command(CLI::App& runner, int* exit_code);

}  // namespace runner
