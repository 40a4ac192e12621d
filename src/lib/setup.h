#pragma once

namespace tessaly::shell {
class App;
}

namespace tessaly::lib {

// Runs once when the event loop is ready and returns at once: one task on a worker registers the
// URL schemes with the desktop, then starts the network monitor; with a launch link, another
// loads the HTTP client library.
void setup_app(shell::App& app);

}  // namespace tessaly::lib
