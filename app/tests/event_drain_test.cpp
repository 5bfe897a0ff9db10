// The UI thread's event drain: order under nested drains, and one failing event among others.
#include "app/event_drain.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace ombrix {
namespace {

struct Posted {
    std::deque<Json> queue;  // what the worker has posted and no drain has taken yet
    void post(Json event) { queue.push_back(std::move(event)); }
    EventDrain::Take take() {
        return [this] { return std::exchange(queue, {}); };
    }
};

TEST(EventDrain, AFailingEventIsReportedAndTheRestAreApplied) {
    Posted posted;
    posted.post(Json{{"state", 1}});
    posted.post(Json{{"updateDone", Json{{"ok", false}}}});
    posted.post(Json{{"action", "tor.start"}});
    posted.post(Json{{"state", 2}});
    std::vector<Json> applied;
    std::vector<std::string> reports;
    EventDrain drain;
    drain.drain(
        posted.take(),
        [&](const Json& e) {
            if (e.contains("updateDone")) throw std::runtime_error("type_error: payload is not an object");
            if (e.contains("action")) throw 42;  // not even a standard exception
            applied.push_back(e);
        },
        [&](const std::string& error) { reports.push_back(error); });
    EXPECT_EQ(applied, (std::vector<Json>{Json{{"state", 1}}, Json{{"state", 2}}}));
    EXPECT_EQ(reports, (std::vector<std::string>{"type_error: payload is not an object",
                                                 "An app event could not be applied."}));
}

// A notice shown while an event is applied runs a message loop that drains again (here: the
// apply of "state 1" drains while the worker keeps posting). Every event must still be applied in
// the order posted, and never an older snapshot after a newer one.
TEST(EventDrain, NestedDrainsUnderAModalNoticeKeepThePostedOrder) {
    Posted posted;
    EventDrain drain;
    std::vector<int> applied;
    std::function<void(const Json&)> apply;
    auto report = [](const std::string& error) { FAIL() << error; };
    apply = [&](const Json& e) {
        const int n = e["state"].get<int>();
        applied.push_back(n);
        if (n == 1) {  // the modal notice: more events arrive and its loop drains twice
            posted.post(Json{{"state", 4}});
            drain.drain(posted.take(), apply, report);
            posted.post(Json{{"state", 5}});
            drain.drain(posted.take(), apply, report);
        }
    };
    posted.post(Json{{"state", 1}});
    posted.post(Json{{"state", 2}});
    posted.post(Json{{"state", 3}});
    drain.drain(posted.take(), apply, report);
    EXPECT_EQ(applied, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(drain.waiting(), 0u);

    // A drain that finds nothing does nothing.
    drain.drain(posted.take(), apply, report);
    EXPECT_EQ(applied.size(), 5u);
}

TEST(EventDrain, AReportThatFailsDoesNotStopTheDrain) {
    Posted posted;
    posted.post(Json{{"bad", true}});
    posted.post(Json{{"good", true}});
    std::vector<Json> applied;
    EventDrain drain;
    drain.drain(
        posted.take(),
        [&](const Json& e) {
            if (e.contains("bad")) throw std::runtime_error("bad");
            applied.push_back(e);
        },
        [](const std::string&) { throw std::runtime_error("the notice failed too"); });
    EXPECT_EQ(applied.size(), 1u);
}

}  // namespace
}  // namespace ombrix
