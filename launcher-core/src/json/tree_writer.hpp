#pragma once

// Builds a Value with the streaming writer's calls, for a document made from
// a model that its caller keeps as a value rather than as text: objects are
// Records with their members in the order written, so write_compact and
// write_pretty of the result give the bytes StreamWriter would have given.
//
//     TreeWriter w;
//     w.begin_object().member("id", "a").key("list").begin_array().end_array().end_object();
//     Value v = std::move(w).take();

#include "json/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::json {

class TreeWriter {
public:
    TreeWriter& begin_object();
    TreeWriter& end_object();
    TreeWriter& begin_array();
    TreeWriter& end_array();

    // The name of the next member; its value follows.
    TreeWriter& key(std::string_view name);

    TreeWriter& string(std::string_view s);
    TreeWriter& number(std::uint64_t n);
    TreeWriter& number_token(std::string_view token);
    TreeWriter& boolean(bool b);
    TreeWriter& null();

    TreeWriter& member(std::string_view name, std::string_view s) { return key(name).string(s); }
    TreeWriter& member(std::string_view name, const char* s) { return key(name).string(s); }
    TreeWriter& member(std::string_view name, std::uint64_t n) { return key(name).number(n); }
    TreeWriter& member(std::string_view name, bool b) { return key(name).boolean(b); }

    // The value written; null when nothing was.
    Value take() && { return std::move(root_); }

private:
    // An open container and the member name it will be stored under in its parent.
    struct Open {
        Value container;
        std::string key;
    };

    TreeWriter& open(Value container);
    TreeWriter& close();
    TreeWriter& put(Value v);

    std::vector<Open> open_;
    std::string key_;
    Value root_;
};

}  // namespace orvalis::json
