/*
 * Builds the sentence for each error type and converts a self-update error into a CoreError.
 * Nested errors delegate: UpdateError and CoreError hand a NetError to its own text() and an
 * OsError to io_error_text, so a failure reads the same whichever type carries it. The visits that
 * build texts have no catch-all, so a new alternative does not compile until it is given a text.
 */
#include "errors/errors.hpp"

#include "errors/overloaded.hpp"

#include <fmt/format.h>

namespace orvalis::core {

std::string NetError::text() const {
    // std::visit needs one return type from all the lambdas, which is why the fixed sentences are
    // wrapped in std::string.
    return std::visit(
        overloaded{
            [](const Network& n) { return fmt::format("сеть: {}", n.text); },
            [](const Io& io) { return io_error_text(io.error); },
            [](const HashMismatch& h) {
                return fmt::format("{}: хеш скачанного не совпал (ожидался {})", h.url, h.expected);
            },
            [](const Cancelled&) { return std::string("скачивание прервано"); },
            [](const NoSpace& n) { return fmt::format("недостаточно места: нужно {}, свободно {}", n.needed, n.free); },
        },
        kind);
}

std::optional<NetError::Stage> NetError::stage() const {
    if (const auto* n = std::get_if<Network>(&kind)) return n->stage;
    return std::nullopt;
}

// For a Network failure with the text "timeout" this gives "timeout", while text() gives "сеть:
// timeout".
std::string NetError::cause() const {
    if (const auto* n = std::get_if<Network>(&kind)) return n->text;
    return text();
}

std::string SignError::text() const {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind without a text. Only BadNumber uses token.
    switch (kind) {
        case SignErrorKind::NotObject: return "подписываемый документ должен быть JSON-объектом";
        case SignErrorKind::BadNumber:
            return fmt::format("недопустимый числовой токен в подписываемом документе: {}", token);
        case SignErrorKind::NoSignature: return "в документе нет строкового поля signature";
        case SignErrorKind::BadSignatureEncoding:
            return "поле signature не является корректным base64 64-байтовой подписи";
        case SignErrorKind::Invalid: return "подпись недействительна";
        case SignErrorKind::BadPublicKey: return "некорректный публичный ключ";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::string UpdateError::text() const {
    return std::visit(overloaded{
                          [](const Schema& s) { return fmt::format("latest.json не по схеме: {}", s.text); },
                          [](const Signature&) { return std::string("подпись latest.json не прошла"); },
                          [](const NoPlatform& p) { return fmt::format("для платформы {} нет сборки", p.platform); },
                          [](const NetError& n) { return n.text(); },
                          [](const OsError& io) { return io_error_text(io); },
                          [](const Archive& a) { return fmt::format("архив обновления повреждён: {}", a.text); },
                          [](const Busy&) { return std::string("обновление уже применяется"); },
                          [](const NotNewer& n) {
                              return fmt::format("обновление {} не новее установленной версии {}", n.version, n.own);
                          },
                      },
                      kind);
}

// The exact lambdas win over the generic one, so a download or file failure keeps its type and
// net() still finds the former. What is left becomes a Message built from the whole error, since
// the single alternatives have no text of their own: Busy turns into "обновление уже применяется".
CoreError::CoreError(const UpdateError& e)
    : kind(std::visit(overloaded{
                          [](const NetError& n) { return Kind(n); },
                          [](const OsError& io) { return Kind(io); },
                          [&](const auto&) { return Kind(Message{e.text()}); },
                      },
                      e.kind)) {}

std::string CoreError::text() const {
    return std::visit(overloaded{
                          [](const Message& m) { return m.text; },
                          [](const NetError& n) { return n.text(); },
                          [](const OsError& io) { return io_error_text(io); },
                      },
                      kind);
}

std::string error_text(const CoreError& e) { return e.text(); }

}  // namespace orvalis::core
