#pragma once
// A private dbus-daemon and a service on it that answers the properties interface from a table,
// announces changes on request and counts the calls it gets. The service runs on a thread of its
// own, as a real peer would; every method here waits until the service has done the work.

#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/owned.h"

namespace tessaly::base {
// Owned only here: the program itself never holds these.
TESSALY_OWNED_GOBJECT(GTestDBus);
TESSALY_OWNED_GOBJECT(GDBusMethodInvocation);
TESSALY_OWNED_BOXED(GMainLoop, g_main_loop_ref, g_main_loop_unref);
TESSALY_OWNED_BOXED(GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref);
}  // namespace tessaly::base

namespace tessaly::testing {

// A new value, owned (GVariant constructors return floating references).
inline base::Owned<GVariant> variant(GVariant* v) { return base::adopt(g_variant_ref_sink(v)); }

// A dbus-daemon of the session type, stopped when this goes.
class PrivateBus {
  public:
    PrivateBus() : bus_(base::adopt(g_test_dbus_new(G_TEST_DBUS_NONE))) { g_test_dbus_up(bus_.get()); }
    ~PrivateBus() { g_test_dbus_stop(bus_.get()); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    std::string address() const { return g_test_dbus_get_bus_address(bus_.get()); }

  private:
    base::Owned<GTestDBus> bus_;
};

// A bus that takes connections and never says a word: the kernel completes each connection in
// the listening socket's queue, and nobody ever reads or answers.
class SilentBus {
  public:
    SilentBus() {
        g_autofree char* dir = g_dir_make_tmp("tessaly-silent-XXXXXX", nullptr);
        dir_ = dir;
        path_ = dir_ + "/bus";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        g_assert(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        g_assert(::listen(fd_, 64) == 0);
    }
    ~SilentBus() {
        hang_up();
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    std::string address() const { return "unix:path=" + path_; }

    // Takes the next connection off the queue; answers whether one came within the time.
    bool accept(std::chrono::milliseconds limit) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return false;
        clients_.push_back(client);
        return true;
    }
    // Closes the connections taken, as a bus that goes away.
    void hang_up() {
        for (int client : clients_) ::close(client);
        clients_.clear();
    }

  private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<int> clients_;
};

class FakeService {
  public:
    using Properties = std::map<std::string, base::Owned<GVariant>>;

    FakeService(const std::string& address, const std::string& name)
        : context_(base::adopt(g_main_context_new())),
          loop_(base::adopt(g_main_loop_new(context_.get(), FALSE))) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_.get());
            g_main_loop_run(loop_.get());
            g_main_context_pop_thread_default(context_.get());
        });
        run([&] {
            base::Owned<GError> error;
            connection_ = base::adopt(g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, error.out()));
            g_assert_no_error(error.get());
            g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
                connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
            g_assert_no_error(error.get());
            node_ = base::adopt(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
            g_assert_no_error(error.get());
        });
    }

    ~FakeService() {
        run([&] {
            for (auto& [path, id] : registrations_)
                g_dbus_connection_unregister_object(connection_.get(), id);
            held_.clear();
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
            connection_.reset();
        });
        g_main_loop_quit(loop_.get());
        thread_.join();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // An object whose interface has these properties. `hidden` ones are answered by Get only.
    void add_object(const std::string& path, const std::string& interface, Properties properties,
                    Properties hidden = {}) {
        run([&] {
            auto& object = objects_[path];
            object.interfaces[interface] = std::move(properties);
            object.hidden[interface] = std::move(hidden);
            if (registrations_.contains(path)) return;
            static const GDBusInterfaceVTable vtable{method_call_cb, nullptr, nullptr, {}};
            base::Owned<GError> error;
            guint id = g_dbus_connection_register_object(
                connection_.get(), path.c_str(), node_->interfaces[0], &vtable, this, nullptr, error.out());
            g_assert_no_error(error.get());
            registrations_[path] = id;
        });
    }

    // Stores the value and announces it as changed.
    void set(const std::string& path, const std::string& interface, const std::string& name,
             GVariant* value) {
        auto kept = variant(value);
        run([&] {
            objects_[path].interfaces[interface][name] = kept;
            emit_changed(path, interface, {{name, kept}}, {});
        });
    }

    // Stores the value without announcing it (what a Get or GetAll would now answer).
    void store(const std::string& path, const std::string& interface, const std::string& name,
               GVariant* value) {
        auto kept = variant(value);
        run([&] { objects_[path].interfaces[interface][name] = kept; });
    }

    // Drops the interface from the object.
    void remove_interface(const std::string& path, const std::string& interface) {
        run([&] { objects_[path].interfaces.erase(interface); });
    }

    // Drops the property from the table.
    void remove(const std::string& path, const std::string& interface, const std::string& name) {
        run([&] { objects_[path].interfaces[interface].erase(name); });
    }

    // Sends a PropertiesChanged of its own making, whatever the table holds.
    void announce(const std::string& path, const std::string& interface, const Properties& changed,
                  const std::vector<std::string>& invalidated) {
        run([&] { emit_changed(path, interface, changed, invalidated); });
    }

    // Once the next GetAll of the object has been answered, stores and announces the value after
    // the delay, from the service's own loop: a change that reaches the reader during whatever it
    // does right after its fetch, however slow the machine. With no delay the announcement
    // follows the answer at once, on the same connection.
    void set_after_get_all(const std::string& path, std::chrono::milliseconds delay,
                           const std::string& interface, const std::string& name, GVariant* value) {
        auto kept = variant(value);
        run([&] {
            after_get_all_[path] = [this, delay, path, interface, name, kept] {
                auto change = [this, path, interface, name, kept] {
                    objects_[path].interfaces[interface][name] = kept;
                    emit_changed(path, interface, {{name, kept}}, {});
                };
                if (delay.count() == 0)
                    change();
                else
                    later(delay, change);
            };
        });
    }

    // Once the next GetAll of the object has been answered, drops the property and announces it
    // as invalidated, at once on the same connection.
    void remove_after_get_all(const std::string& path, const std::string& interface,
                              const std::string& name) {
        run([&] {
            after_get_all_[path] = [this, path, interface, name] {
                objects_[path].interfaces[interface].erase(name);
                emit_changed(path, interface, {}, {name});
            };
        });
    }

    // While holding, GetAll calls are counted but left unanswered until release().
    void hold_get_all() {
        run([&] { holding_ = true; });
    }
    std::size_t held() {
        std::size_t n = 0;
        run([&] { n = held_.size(); });
        return n;
    }
    void release() {
        run([&] {
            holding_ = false;
            auto held = std::move(held_);
            for (auto& invocation : held) answer(std::move(invocation));
        });
    }

    int calls(const std::string& path, const std::string& method) {
        int n = 0;
        run([&] { n = counts_[path + " " + method]; });
        return n;
    }

  private:
    struct Object {
        std::map<std::string, Properties> interfaces;
        std::map<std::string, Properties> hidden;
    };

    static constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
  </interface>
</node>)";

    void run(const std::function<void()>& work) {
        std::promise<void> done;
        auto* task = new std::function<void()>([&] {
            work();
            done.set_value();
        });
        g_main_context_invoke_full(context_.get(), G_PRIORITY_DEFAULT, run_once_cb, task, delete_work_cb);
        done.get_future().wait();
    }

    void later(std::chrono::milliseconds delay, std::function<void()> work) {
        g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(timer, run_once_cb, new std::function<void()>(std::move(work)), delete_work_cb);
        g_source_attach(timer, context_.get());
    }

    static gboolean run_once_cb(gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }
    static void delete_work_cb(gpointer data) { delete static_cast<std::function<void()>*>(data); }

    void emit_changed(const std::string& path, const std::string& interface, const Properties& changed,
                      const std::vector<std::string>& invalidated) {
        GVariantBuilder values;
        g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [name, value] : changed)
            g_variant_builder_add(&values, "{sv}", name.c_str(), value.get());
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (const auto& name : invalidated) g_variant_builder_add(&names, "s", name.c_str());
        g_dbus_connection_emit_signal(
            connection_.get(), nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", interface.c_str(), &values, &names), nullptr);
    }

    // GDBus hands the handler the invocation's reference.
    static void method_call_cb(GDBusConnection*, const char*, const char* path, const char*,
                               const char* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer data) {
        auto* self = static_cast<FakeService*>(data);
        std::string key = std::string(path) + " " + method;
        ++self->counts_[key];
        if (std::string(method) == "GetAll" && self->holding_) {
            self->held_.push_back(base::adopt(invocation));
            return;
        }
        self->answer(base::adopt(invocation));
    }

    // Answers the call from the table. The return calls take the invocation's reference.
    void answer(base::Owned<GDBusMethodInvocation> call) {
        GDBusMethodInvocation* invocation = call.release();
        std::string path = g_dbus_method_invocation_get_object_path(invocation);
        std::string method = g_dbus_method_invocation_get_method_name(invocation);
        GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
        const char* interface = nullptr;
        g_variant_get_child(parameters, 0, "&s", &interface);
        auto& object = objects_[path];
        auto it = object.interfaces.find(interface);
        if (it == object.interfaces.end()) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");
            return;
        }
        if (method == "GetAll") {
            GVariantBuilder values;
            g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
            for (const auto& [name, value] : it->second)
                g_variant_builder_add(&values, "{sv}", name.c_str(), value.get());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &values));
            if (auto armed = after_get_all_.extract(path)) armed.mapped()();
            return;
        }
        const char* name = nullptr;
        g_variant_get_child(parameters, 1, "&s", &name);
        GVariant* value = nullptr;
        if (auto p = it->second.find(name); p != it->second.end()) value = p->second.get();
        auto& hidden = object.hidden[interface];
        if (auto p = hidden.find(name); !value && p != hidden.end()) value = p->second.get();
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownProperty", "No such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    base::Owned<GMainContext> context_;
    base::Owned<GMainLoop> loop_;
    std::thread thread_;
    base::Owned<GDBusConnection> connection_;
    base::Owned<GDBusNodeInfo> node_;
    std::map<std::string, guint> registrations_;
    std::map<std::string, Object> objects_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::function<void()>> after_get_all_;
    bool holding_ = false;
    std::vector<base::Owned<GDBusMethodInvocation>> held_;
};

}  // namespace tessaly::testing
