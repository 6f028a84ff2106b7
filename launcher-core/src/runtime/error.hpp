#pragma once

// Why a runtime could not be checked or installed.

#include "errors/errors.hpp"

#include <string>
#include <type_traits>
#include <variant>

namespace orvalis::core {

struct RuntimeError {
    struct NotInCatalog {
        std::string id;
    };
    struct NoPlatform {
        std::string id;
        std::string key;
    };
    struct Archive {
        std::string text;
    };
    using Kind = std::variant<NotInCatalog, NoPlatform, NetError, OsError, Archive>;
    Kind kind;

    template <class K>
    requires std::is_constructible_v<Kind, K&&> RuntimeError(K&& k)
        : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)
    static RuntimeError archive(std::string text) { return RuntimeError(Archive{std::move(text)}); }

    // "рантайм {} отсутствует в каталоге runtimes", "у рантайма {} нет
    // платформы {}", the download error's own text, "io: {}", "архив рантайма
    // повреждён: {}".
    std::string text() const;
};

// The core error the sync ends with.
CoreError runtime_error_text(const RuntimeError& error);

}  // namespace orvalis::core
