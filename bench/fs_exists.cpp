// File-service benchmark: one `plugin:fs|exists` of a file in the program's directory, from the
// permission check to the answer on the main loop (the way a page's call goes once the bridge
// has read it), against a plain stat(2) of the same path; the median time of each and their ratio.
//   bench_fs_exists               both, alternating, and the ratio
//   bench_fs_exists service|stat N  N of one kind only, for timing whole processes against each other
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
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

class Service {
  public:
    explicit Service(const Place& place) : app_(context(), std::make_shared<tessaly::shell::ManagedState>()) {
        app_.add_service(std::make_unique<tessaly::services::FsService>(tessaly::permissions::BaseDirectories{
            place.home, place.root + "/data/com.quenby.tessalyclient", place.home + "/.config"}));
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

bool plain_stat(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Microseconds per call of a batch.
template <typename Call>
double batch(int calls, Call call) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (!call()) {
            std::fprintf(stderr, "the file was not found\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Place place;
    Service service(place);
    if (argc == 3) {
        const std::string_view kind = argv[1];
        const int calls = std::atoi(argv[2]);
        if ((kind != "service" && kind != "stat") || calls < 0) {
            std::fprintf(stderr, "usage: %s [service|stat N]\n", argv[0]);
            return 2;
        }
        for (int i = 0; i < calls; ++i) {
            if (!(kind == "service" ? service.exists() : plain_stat(place.file))) return 1;
        }
        return 0;
    }
    constexpr int rounds = 41, calls = 2000;
    batch(calls, [&] { return service.exists(); });  // warm-up: workers started, caches filled
    std::vector<double> through_service, stat_only;
    for (int round = 0; round < rounds; ++round) {
        through_service.push_back(batch(calls, [&] { return service.exists(); }));
        stat_only.push_back(batch(calls, [&] { return plain_stat(place.file); }));
    }
    const double a = median(through_service), b = median(stat_only);
    std::printf("exists through the file service: %.2f us\n", a);
    std::printf("stat of the same path:           %.2f us\n", b);
    std::printf("ratio:                           %.2f\n", a / b);
    return 0;
}
