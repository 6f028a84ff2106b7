#pragma once

// The program's headless run time: the real application state from the
// environment, a shell without windows, the blocking pool and the dispatcher
// over the launcher's command table.

#include "commands/dispatcher.hpp"

#include <expected>
#include <memory>
#include <string>

namespace orvalis::tools {

struct Headless {
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<app::HeadlessShell> shell;
    std::shared_ptr<app::BlockingPool> pool;
    std::shared_ptr<app::Dispatcher> dispatcher;
};

// Fails with start-up's text ("инициализация состояния: ...").
std::expected<Headless, std::string> start_headless(std::shared_ptr<app::EventSink> events);

}  // namespace orvalis::tools
