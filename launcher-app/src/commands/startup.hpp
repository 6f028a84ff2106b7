#pragma once

// The start-up inputs of a real run: the process environment, the built-in
// key and regions of this build, and the system's services.

#include "state/startup.hpp"

#include <memory>

namespace orvalis::app {

StartupInputs system_startup_inputs(std::shared_ptr<EventSink> events);

}  // namespace orvalis::app
