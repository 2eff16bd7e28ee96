#pragma once

// `runner serve-device`: one installation for the browser server, in a process of its own.

namespace CLI {
class App;
}

namespace runner {

void serve_device_command(CLI::App& runner, int* exit_code);

}  // namespace runner
