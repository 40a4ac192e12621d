/*
 * Assembles the host's start-up: the log level state, the log dispatch and writers, the services,
 * the setup hook, the command handler and the built-in services. All of these go to a builder
 * before run hands over the configuration. The configuration is built on a thread with an 8 MiB
 * stack, and the caller waits for that thread before it uses the result.
 */
#include "lib/start.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <optional>

#include "context/app_context.h"
#include "lib/dispatcher.h"
#include "lib/second_instance.h"
#include "lib/setup.h"
#include "logger/log_dispatch.h"
#include "logger/log_level.h"
#include "logger/log_line.h"
#include "logger/log_setup.h"
#include "logger/system_log_writer.h"
#include "services/builtin.h"
#include "services/deep_link.h"
#include "services/fs.h"
#include "services/http.h"
#include "services/log.h"
#include "services/opener.h"
#include "services/process.h"
#include "services/single_instance.h"
#include "shell/app.h"
#include "shell/fatal.h"

namespace tessaly::lib {

namespace {
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// The configuration holds large constant tables; it is built once on a thread with room for them.
context::AppContext build_context_on_big_stack() {
    // The result lives on the caller's stack; the thread writes into it, and pthread_join orders
    // that write before the read below.
    struct Job {
        std::optional<context::AppContext> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            static_cast<Job*>(p)->result =
                context::build_app_context(context::embedded_assets(), context::default_window_icon_rgba());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // Without the thread there is no configuration to run with, so a failed creation is fatal; the
    // attribute object has already been destroyed either way.
    if (rc != 0) shell::fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}
}  // namespace

void run() {
    // The same state object is shared by the log filter and the managed state, so set_log_level
    // changes the threshold that the dispatch applies.
    auto state = std::make_shared<logger::LogLevelState>(logger::initial_threshold());
    auto writer1 = logger::create_log_system_writer();

    shell::Builder builder;

    auto writer2 = logger::create_record_writer();
    auto dispatch = std::make_shared<const logger::LogDispatch>(
        std::make_unique<logger::log_level_filter>(state), std::make_unique<logger::format_log_line>(writer2),
        std::vector<logger::LogTarget>{logger::stdout_target()});

    builder.service(std::make_unique<services::LogService>(dispatch))
        .service(std::make_unique<services::HttpService>())
        .service(std::make_unique<services::SingleInstanceService>(on_second_instance))
        .service(std::make_unique<services::FsService>())
        .service(std::make_unique<services::ProcessService>())
        .service(std::make_unique<services::OpenerService>())
        .service(std::make_unique<services::DeepLinkService>());
    builder.setup(setup_app);
    builder.state()->manage(state, "tessaly::logger::LogLevelState");
    builder.state()->manage(writer1, "tessaly::logger::SystemLogWriter");

    // The context is moved into builder.run, so it is built before that call; the registrations
    // above do not depend on it.
    context::AppContext context = build_context_on_big_stack();
    builder.invoke_handler(invoke_handler);
    builder.builtins(services::builtin_services());
    builder.run(std::move(context));
}

}  // namespace tessaly::lib
