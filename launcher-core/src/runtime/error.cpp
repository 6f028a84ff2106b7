/*
 * Turns a runtime failure into the text the user sees: RuntimeError::text picks the wording by the
 * alternative held, and runtime_error_text wraps it as a CoreError.
 */
#include "runtime/error.hpp"

#include "errors/overloaded.hpp"

#include <fmt/format.h>

namespace orvalis::core {

std::string RuntimeError::text() const {
    // There is one lambda per alternative of Kind; an added alternative needs its own here.
    return std::visit(
        overloaded{
            [](const NotInCatalog& e) { return fmt::format("рантайм {} отсутствует в каталоге runtimes", e.id); },
            [](const NoPlatform& e) { return fmt::format("у рантайма {} нет платформы {}", e.id, e.key); },
            [](const NetError& e) { return e.text(); },
            [](const OsError& e) { return io_error_text(e); },
            [](const Archive& e) { return fmt::format("архив рантайма повреждён: {}", e.text); },
        },
        kind);
}

CoreError runtime_error_text(const RuntimeError& error) { return CoreError::message(error.text()); }

}  // namespace orvalis::core
