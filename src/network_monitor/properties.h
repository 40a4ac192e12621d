#pragma once
// The property values of one object's interface, kept on the client.
//
// The first read (or the first wait for a change) fetches them all with one GetAll and
// subscribes to the object's PropertiesChanged, which keeps them current while the proxy lives.
// Every read waits for that first fetch and fails with its error when it failed; a property
// that is not kept (never sent, or announced only as invalidated) is asked with Get and then
// kept. A value of another type than the reader expects is a failed read.
//
// All of it runs on the thread of the proxy's Bus, whose waits let the replies and signals in.

#include <gio/gio.h>

#include <expected>
#include <map>
#include <string>

#include "base/owned.h"
#include "network_monitor/bus.h"

namespace tessaly::network_monitor {

// How long a call waits for its answer, in milliseconds as GDBus takes them.
inline constexpr int kDefaultCallTimeout = -1;  // the D-Bus client's own, 25 s
inline constexpr int kNoCallTimeout = G_MAXINT;

class PropertyProxy {
  public:
    // Asks the bus nothing yet.
    PropertyProxy(Bus& bus, std::string destination, std::string path, std::string interface,
                  int call_timeout = kDefaultCallTimeout);
    ~PropertyProxy();
    PropertyProxy(const PropertyProxy&) = delete;
    PropertyProxy& operator=(const PropertyProxy&) = delete;

    // The property's current value, of the given type.
    std::expected<base::Owned<GVariant>, std::string> read(const std::string& name, const GVariantType* type);

    // Change notices of one property: the first once the values are first fetched, then one
    // per announcement of the property (a value, also an equal one, or an invalidation).
    // Notices that come while the consumer is busy merge into one. After a failed first fetch
    // no notice ever comes.
    class Changes {
      public:
        // Waits for the next notice and takes it.
        void next() { proxy_->wait_notice(name_); }

      private:
        friend class PropertyProxy;
        Changes(PropertyProxy* proxy, std::string name) : proxy_(proxy), name_(std::move(name)) {}
        PropertyProxy* proxy_;
        std::string name_;
    };
    // The proxy must outlive the stream.
    Changes changes(const std::string& name);

  private:
    enum class Fetch { not_started, pending, done, failed };

    void start_fetch();
    std::expected<void, std::string> fetched();
    std::expected<base::Owned<GVariant>, std::string> get(const std::string& name);
    void wait_notice(const std::string& name);
    void subscribe();
    void unsubscribe();
    void keep(const char* name, base::Owned<GVariant> value);
    void announce(const std::string& name);

    static void get_all_done_cb(GObject* source, GAsyncResult* result, gpointer self);
    static void properties_changed_cb(GDBusConnection* connection, const char* sender, const char* path,
                                      const char* interface, const char* signal, GVariant* parameters,
                                      gpointer self);

    Bus& bus_;
    std::string destination_;
    std::string path_;
    std::string interface_;
    int call_timeout_;
    Fetch fetch_ = Fetch::not_started;
    std::string fetch_error_;
    base::Owned<GCancellable> cancellable_;
    guint subscription_ = 0;
    std::map<std::string, base::Owned<GVariant>> kept_;
    std::map<std::string, bool> notice_pending_;  // one entry per watched property
};

}  // namespace tessaly::network_monitor
