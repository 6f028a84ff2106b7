/*
 * Turns each event into one compact JSON line and writes it to the owned stream, building the text
 * before taking the lock so that only write and flush are serialised.
 */
#include "event_file.hpp"

#include "json/writer.hpp"

namespace orvalis::tools {

EventFile::~EventFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void EventFile::emit(std::string_view event, const json::Value& payload) {
    json::Record line;
    line.push_back("event", json::Value(event));
    line.push_back("payload", payload);
    std::string text = json::write_compact(json::Value(std::move(line)));
    text += '\n';
    std::scoped_lock lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

}  // namespace orvalis::tools
