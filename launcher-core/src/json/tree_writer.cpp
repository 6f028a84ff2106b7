/*
 * Builds the tree from the inside out: a container stays on the open_ stack while it is filled and
 * moves into its parent only when closed. Scalars and closed containers both end in put, which
 * stores into the innermost open container, or into root_ when none is open.
 */
#include "json/tree_writer.hpp"

#include <utility>

namespace orvalis::json {

TreeWriter& TreeWriter::open(Value container) {
    // Setting the pending name aside empties key_ for the names of the container's own members.
    open_.push_back(Open{std::move(container), std::exchange(key_, {})});
    return *this;
}

TreeWriter& TreeWriter::close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    // With the container popped and its name restored, put sees the parent on top and files the
    // container under that name.
    key_ = std::move(done.key);
    return put(std::move(done.container));
}

TreeWriter& TreeWriter::put(Value v) {
    if (open_.empty()) {
        root_ = std::move(v);
    } else if (Value& parent = open_.back().container; parent.is_array()) {
        parent.as_array().push_back(std::move(v));
    } else {
        parent.as_record().push_back(std::exchange(key_, {}), std::move(v));
    }
    return *this;
}

TreeWriter& TreeWriter::begin_object() { return open(Value(Record{})); }
TreeWriter& TreeWriter::end_object() { return close(); }
TreeWriter& TreeWriter::begin_array() { return open(Value(Array{})); }
TreeWriter& TreeWriter::end_array() { return close(); }

TreeWriter& TreeWriter::key(std::string_view name) {
    key_ = name;
    return *this;
}

TreeWriter& TreeWriter::string(std::string_view s) { return put(Value(s)); }
TreeWriter& TreeWriter::number(std::uint64_t n) { return put(Value(n)); }
TreeWriter& TreeWriter::number_token(std::string_view token) { return put(Value(Number{std::string(token)})); }
TreeWriter& TreeWriter::boolean(bool b) { return put(Value(b)); }
TreeWriter& TreeWriter::null() { return put(Value()); }

}  // namespace orvalis::json
