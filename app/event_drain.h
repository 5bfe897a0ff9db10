#pragma once
// Applies app events on the UI thread strictly in the order they were posted. A notice or question
// shown while an event is applied runs a message loop that drains again; that nested drain goes on
// with the same queue, so a newer event is never followed by an older one. An event that fails is
// reported and the next one is applied: one bad event never drops the rest of its batch.
#include "common/json.h"

#include <deque>
#include <functional>
#include <string>

namespace ombrix {

class EventDrain {
public:
    using Take = std::function<std::deque<Json>()>;
    using Apply = std::function<void(const Json& event)>;
    using Report = std::function<void(const std::string& error)>;

    void drain(const Take& take, const Apply& apply, const Report& report);

    size_t waiting() const { return events.size(); }

private:
    std::deque<Json> events;
};

}  // namespace ombrix
