#pragma once
// A host service reached from the page as "plugin:<name>|<command>".

#include <string>

#include "shell/invoke.h"

namespace tessaly::shell {

class App;

class Service {
  public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    // Called once while the application is built, in registration order, on the main thread.
    virtual void setup(App&) {}
    // Serves one admitted call on the main thread; must answer it through call.responder, now or
    // later from any thread. Slow work (I/O, processes, HTTP) goes to App::runtime().spawn.
    virtual void handle(App& app, Invoke& call) = 0;
};

}  // namespace tessaly::shell
