// File-service benchmark: one `plugin:fs|exists` of a file in the program's directory, from the
// permission check to the answer on the main loop (the way a page's call goes once the bridge
// has read it), against a plain stat(2) of the same path; the median time of each and their ratio.
// Also the worker's part of the call alone: the scope's check and walk, which answers it.
//   bench_fs_exists                      all three, alternating, and the ratios
//   bench_fs_exists service|scope|stat N  N of one kind only, for timing whole processes
#include <glib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "permissions/check.h"
#include "permissions/path_scope.h"
#include "services/fs.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// A home of the benchmark's own holding the program's directory and one file in it.
struct Place {
    std::string root, home, file;
    Place() {
        g_autofree char* dir = g_dir_make_tmp("bench-fs-XXXXXX", nullptr);
        if (!dir) std::abort();
        root = dir;
        home = root + "/home";
        stdfs::create_directories(home + "/.config/tessalyclient");
        file = home + "/.config/tessalyclient/config.json";
        std::ofstream(file) << "{}";
    }
    ~Place() { stdfs::remove_all(root); }
};

tessaly::permissions::BaseDirectories directories(const Place& place) {
    return {place.home, place.root + "/data/com.quenby.tessalyclient", place.home + "/.config"};
}

class Service {
  public:
    explicit Service(const Place& place) : app_(context(), std::make_shared<tessaly::shell::ManagedState>()) {
        app_.add_service(std::make_unique<tessaly::services::FsService>(directories(place)));
        g_main_context_acquire(nullptr);
        args_ = {{"path", place.file}, {"options", nlohmann::json::object()}};
    }
    ~Service() { g_main_context_release(nullptr); }

    // One call, waited for on the main loop as the window waits for it.
    bool exists() {
        bool arrived = false, answer = false;
        tessaly::shell::Invoke call;
        call.command = "plugin:fs|exists";
        call.args = args_;
        call.responder = std::make_shared<tessaly::shell::Responder>([&](const std::string& text) {
            arrived = true;
            answer = text == R"({"ok":true})";
        });
        app_.dispatch(std::move(call), true);
        while (!arrived) g_main_context_iteration(nullptr, TRUE);
        return answer;
    }

  private:
    static tessaly::context::AppContext context() {
        tessaly::context::AppContext context;
        context.identifier = std::string(tessaly::context::kAppIdentifier);
        context.permissions = tessaly::permissions::make_permission_table();
        return context;
    }
    tessaly::shell::App app_;
    nlohmann::json args_;
};

// What the worker does for the call, on this thread: the scope's check and walk.
class Scope {
  public:
    explicit Scope(const Place& place) : path_(place.file) {
        auto table = tessaly::permissions::make_permission_table();
        auto grants = tessaly::permissions::check_command(table, "plugin:fs|exists", "main", "main", true);
        if (!grants) std::abort();
        scope_.emplace(tessaly::permissions::path_scope_of_call(table, *grants), directories(place));
    }
    bool exists() const {
        auto path = scope_->resolve(path_, true);
        return path && !path->error && path->found;
    }

  private:
    std::string path_;
    std::optional<tessaly::permissions::BoundPathScope> scope_;
};

bool plain_stat(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Microseconds per call of a batch: on the clock, and of the processor time of all threads,
// which a loaded machine's waits for a processor do not count.
struct Cost {
    double wall = 0, cpu = 0;
};

double cpu_now() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

template <typename Call>
Cost batch(int calls, Call call) {
    auto start = Clock::now();
    double cpu_start = cpu_now();
    for (int i = 0; i < calls; ++i) {
        if (!call()) {
            std::fprintf(stderr, "the file was not found\n");
            std::exit(1);
        }
    }
    return {std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls,
            (cpu_now() - cpu_start) / calls};
}

Cost median(std::vector<Cost> costs) {
    auto middle = [&](double Cost::*of) {
        std::ranges::sort(costs, {}, of);
        return costs[costs.size() / 2].*of;
    };
    return {middle(&Cost::wall), middle(&Cost::cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    Place place;
    Service service(place);
    const Scope scope(place);
    auto call = [&](std::string_view kind) {
        if (kind == "service") return service.exists();
        if (kind == "scope") return scope.exists();
        return plain_stat(place.file);
    };
    if (argc == 3) {
        const std::string_view kind = argv[1];
        const int calls = std::atoi(argv[2]);
        if ((kind != "service" && kind != "scope" && kind != "stat") || calls < 0) {
            std::fprintf(stderr, "usage: %s [service|scope|stat N]\n", argv[0]);
            return 2;
        }
        for (int i = 0; i < calls; ++i) {
            if (!call(kind)) return 1;
        }
        return 0;
    }
    constexpr int rounds = 41, calls = 2000;
    batch(calls, [&] { return call("service"); });  // warm-up: workers started, caches filled
    std::vector<Cost> through_service, scope_only, stat_only;
    for (int round = 0; round < rounds; ++round) {
        through_service.push_back(batch(calls, [&] { return call("service"); }));
        scope_only.push_back(batch(calls, [&] { return call("scope"); }));
        stat_only.push_back(batch(calls, [&] { return call("stat"); }));
    }
    const Cost a = median(through_service), s = median(scope_only), b = median(stat_only);
    std::printf("median us per call                   wall  (x stat)     cpu  (x stat)\n");
    std::printf("exists through the file service  %8.2f  (%6.2f)  %6.2f  (%6.2f)\n", a.wall, a.wall / b.wall,
                a.cpu, a.cpu / b.cpu);
    std::printf("  its worker's check and walk    %8.2f  (%6.2f)  %6.2f  (%6.2f)\n", s.wall, s.wall / b.wall,
                s.cpu, s.cpu / b.cpu);
    std::printf("stat of the same path            %8.2f            %6.2f\n", b.wall, b.cpu);
    return 0;
}
