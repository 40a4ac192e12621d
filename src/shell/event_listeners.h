#pragma once
// The page's event listeners, each tied to the window whose document registered it.

#include <map>
#include <string>
#include <vector>

namespace tessaly::shell {

class EventListeners {
  public:
    struct Listener {
        unsigned event_id;
        std::string target_label;
        unsigned handler_id;  // the page's callback
    };

    // Answers the event id, which no listener of this run had before.
    unsigned listen(const std::string& event, const std::string& target_label, unsigned handler_id);
    void unlisten(const std::string& event, unsigned event_id);
    // The window shows a new document: its callbacks are new, so the old document's listeners go.
    void drop_window(const std::string& target_label);
    // The listeners of this moment that the event reaches; an empty target reaches every window.
    std::vector<Listener> receivers(const std::string& event, const std::string& target_label) const;

  private:
    std::map<std::string, std::vector<Listener>> by_event_;
    unsigned next_event_id_ = 1;
};

}  // namespace tessaly::shell
