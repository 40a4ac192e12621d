/*
 * Listeners are kept in a map from event name to a list in registration order. listen appends to a
 * list; unlisten and drop_window remove entries and erase an event's list once it is empty, so
 * receivers never meets an empty list. Ids come from one counter shared by all events.
 */
#include "shell/event_listeners.h"

#include <iterator>

namespace tessaly::shell {

unsigned EventListeners::listen(const std::string& event, const std::string& target_label,
                                unsigned handler_id) {
    unsigned id = next_event_id_++;
    by_event_[event].push_back({id, target_label, handler_id});
    return id;
}

// An unknown event or id does nothing. The id is looked up only under the event given, so an id
// passed with another event's name stays registered.
void EventListeners::unlisten(const std::string& event, unsigned event_id) {
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return;
    std::erase_if(it->second, [event_id](const Listener& l) { return l.event_id == event_id; });
    if (it->second.empty()) by_event_.erase(it);
}

void EventListeners::drop_window(const std::string& target_label) {
    for (auto it = by_event_.begin(); it != by_event_.end();) {
        std::erase_if(it->second, [&](const Listener& l) { return l.target_label == target_label; });
        it = it->second.empty() ? by_event_.erase(it) : std::next(it);
    }
}

std::vector<EventListeners::Listener> EventListeners::receivers(const std::string& event,
                                                                const std::string& target_label) const {
    // The result is a copy, so it stays valid when listeners are added or removed after this call.
    std::vector<Listener> found;
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return found;
    for (const auto& l : it->second)
        if (target_label.empty() || l.target_label == target_label) found.push_back(l);
    return found;
}

}  // namespace tessaly::shell
