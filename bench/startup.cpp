// Process start to the first complete frame of the main menu, in a pty of
// 80 x 25, with the real binary in an empty folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string g_binary;
std::vector<double> g_millis;

// Starts the binary in a fresh folder and returns the milliseconds until the
// menu's last text has arrived; the program is then ended with Esc.
double one_start() {
    char tmpl[] = "/tmp/volmaris-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::setenv("TERM", "xterm-256color", 1);
        ::execl(g_binary.c_str(), g_binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    double ms = -1;
    char buf[65536];
    while (ms < 0) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        // Terminals ask for replies (kitty keyboard query); none are given.
        if (seen.find("FOR HELP <") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    const char esc = 0x1B;
    if (::write(master, &esc, 1) != 1) ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
        if (i == 199) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    ::close(master);
    std::filesystem::remove_all(dir);
    return ms;
}

void BM_StartToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const double ms = one_start();
        if (ms < 0) {
            state.SkipWithError("no frame seen");
            return;
        }
        g_millis.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("VOLMARIS_BIN");
    // The child starts in a fresh folder, so the path must not be relative.
    g_binary = std::filesystem::absolute(env != nullptr ? std::filesystem::path(env)
                                                        : std::filesystem::path(argv[0]).parent_path() / "volmaris")
                   .string();
    benchmark::Initialize(&argc, argv);
    // No colours: the figure lines that follow start at the start of a line.
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!g_millis.empty()) {
        std::sort(g_millis.begin(), g_millis.end());
        std::printf("figure startup_first_frame_median: %.2f ms (goal 20)\n", g_millis[g_millis.size() / 2]);
    }
    return 0;
}
