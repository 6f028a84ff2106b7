/*
 * Gathers, from a client's index, the option names whose values are tokens. Each argument list is
 * flattened to plain texts where needed, then handed to `token_options`, and the results pile up
 * in one vector in list order, repeats included. The lookup by client id loads the local index
 * first and sends it down the same path.
 */
#include "support/token_options.hpp"

#include "pipeline/client_index.hpp"
#include "support/redact.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>
#include <variant>

namespace orvalis::app {
namespace {

// Called once per list: `token_options` pairs a placeholder with the argument right before it, so
// joined lists would pair the last argument of one with the first of the next.
void add_options(std::span<const std::string> templates, std::vector<std::string>& out) {
    auto found = token_options(templates);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// The texts of one list of arguments, conditional values in their place.
std::vector<std::string> texts_of(const std::vector<core::Argument>& args) {
    std::vector<std::string> out;
    for (const core::Argument& arg : args) {
        if (const auto* plain = std::get_if<std::string>(&arg)) {
            out.push_back(*plain);
            continue;
        }
        // The condition is not evaluated, so an option counts even where a launch would leave it
        // out.
        const auto& value = std::get<core::ConditionalArgument>(arg).value;
        if (const auto* one = std::get_if<std::string>(&value)) out.push_back(*one);
        else
            for (const std::string& item : std::get<std::vector<std::string>>(value)) out.push_back(item);
    }
    return out;
}

std::vector<std::string> split_at_spaces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n\v\f\r", pos);
        if (start == std::string_view::npos) break;
        // The last word may have no whitespace after it: `find_first_of` then gives npos, which
        // `min` cuts to the text's size.
        const std::size_t end = std::min(text.find_first_of(" \t\n\v\f\r", start), text.size());
        out.emplace_back(text.substr(start, end - start));
        pos = end;
    }
    return out;
}

}  // namespace

std::vector<std::string> index_token_options(const core::ClientIndex& index) {
    std::vector<std::string> out;
    if (const auto& version = index.version) {
        if (version->arguments) {
            add_options(texts_of(version->arguments->jvm), out);
            add_options(texts_of(version->arguments->game), out);
        }
        if (version->minecraft_arguments) add_options(split_at_spaces(*version->minecraft_arguments), out);
    }
    // These lists hold plain strings already, one argument per item.
    add_options(index.profile.jvm.args, out);
    add_options(index.profile.game_args, out);
    for (const core::Feature& feature : index.profile.features)
        for (const core::FeatureAction& action : feature.actions) add_options(action.items, out);
    if (index.profile.launch) add_options(index.profile.launch->args, out);
    return out;
}

std::vector<std::string> installed_token_options(const AppState& state, const std::optional<std::string>& client_id) {
    if (!client_id) return {};
    auto index = load_local_manifest(state, *client_id);
    if (!index) return {};
    return index_token_options(*index);
}

}  // namespace orvalis::app
