// Start-up benchmark: the median time from exec to the page's first bridge call, for the program
// and for a bare WebKitGTK window loading the same embedded page (the floor), and their ratio;
// and the memory of each window's process at that moment (its resident set).
// Needs an X display; starts Xvfb and a session bus of its own when DISPLAY is unset.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, int* out_fd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    *out_fd = fds[0];
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

// The resident set of the process in KiB, from the kernel's summary of its mappings: unlike
// the proportional size it does not shrink when other processes map the same libraries.
double rss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string name;
    double value = 0;
    while (rollup >> name) {
        if (name == "Rss:" && rollup >> value) return value;
        rollup.ignore(1 << 12, '\n');
    }
    return 0;
}

struct Sample {
    double ms;
    double rss_kib;
};

// Milliseconds from exec until a line of stdout contains the marker, and the memory then; none
// after 30 s.
std::optional<Sample> time_to_marker(const std::string& program, const std::string& marker) {
    int fd = -1;
    auto start = Clock::now();
    pid_t pid = spawn({program}, &fd);
    if (pid < 0) return std::nullopt;
    std::string seen;
    std::optional<Sample> result;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find(marker) != std::string::npos) {
            result =
                Sample{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), rss_kib(pid)};
            break;
        }
    }
    close(fd);
    stop(pid);
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::string program = TESSALY_PROGRAM;
    std::string floor = TESSALY_FLOOR;

    // A private home, so that the program's files and the web view's caches are its own.
    char home_template[] = "/tmp/tessaly-bench-XXXXXX";
    std::string home = mkdtemp(home_template);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home + "/no-system-bus").c_str(), 1);

    pid_t xvfb = -1, bus = -1;
    if (!getenv("DISPLAY")) {
        int fd;
        xvfb = spawn({"Xvfb", ":173", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, &fd);
        close(fd);
        for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X173"); ++i) usleep(50000);
        setenv("DISPLAY", ":173", 1);
    }
    {
        int fd;
        bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &fd);
        char address[512] = {};
        ssize_t n = read(fd, address, sizeof address - 1);
        close(fd);
        std::string a(address, n > 0 ? static_cast<std::size_t>(n) : 0);
        a.erase(a.find_last_not_of("\n") + 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    }

    // One warm-up each, then alternate so that both see the same machine.
    time_to_marker(program, "[SYSTEM] TessalyClient launched");
    time_to_marker(floor, "first bridge call");
    std::vector<double> ours, bare, ours_kib, bare_kib;
    for (int i = 0; i < runs; ++i) {
        if (auto t = time_to_marker(program, "[SYSTEM] TessalyClient launched")) {
            ours.push_back(t->ms);
            ours_kib.push_back(t->rss_kib);
        }
        if (auto t = time_to_marker(floor, "first bridge call")) {
            bare.push_back(t->ms);
            bare_kib.push_back(t->rss_kib);
        }
    }

    if (bus > 0) stop(bus);
    if (xvfb > 0) stop(xvfb);
    std::filesystem::remove_all(home);

    if (ours.empty() || bare.empty()) {
        std::fprintf(stderr, "bench: a run did not reach the page's first bridge call\n");
        return 1;
    }
    double a = median(ours), b = median(bare);
    std::printf("runs: %zu program, %zu floor\n", ours.size(), bare.size());
    std::printf("program: median %.1f ms from exec to the first bridge call\n", a);
    std::printf("floor:   median %.1f ms (bare WebKitGTK window, same page)\n", b);
    std::printf("ratio:   %.3f\n", a / b);
    double m = median(ours_kib) / 1024, f = median(bare_kib) / 1024;
    std::printf(
        "memory:  program %.1f MiB, floor %.1f MiB, %+.1f MiB (median resident set of the window's "
        "process)\n",
        m, f, m - f);
    return 0;
}
