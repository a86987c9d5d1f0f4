// Measures the built agent from outside, as a user starts it: the time from exec to
// the first 200 on /v1/gui-health, and the resident memory once it sits idle.
//
//   vorla_agent_probe startup AGENT [RUNS]      median and p90 of RUNS starts
//   vorla_agent_probe rss AGENT [SETTLE_MS]     VmRSS after SETTLE_MS of idling
//
// Every start gets a fresh temporary AppData and -background. The agent only listens
// on 127.0.0.1:47960, which other programs (end-to-end tests) may hold from time to
// time: each start waits until the port is free, and a run whose agent did not own
// the port (its quit request with its own token failed) is thrown away and repeated.
// Linux only (posix_spawn, /proc).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t agentPort = 47960;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A connected socket to the agent's port, or -1 (refused, nobody listens).
int connectAgent() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(agentPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends one request and returns the status of the reply (0: no reply within `limit`).
int requestStatus(const std::string& method, const std::string& target, std::chrono::milliseconds limit) {
    int fd = connectAgent();
    if (fd < 0) return 0;
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47960\r\nContent-Length: 0\r\n" +
                      "Connection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return 0;
    }
    std::string head;
    auto deadline = Clock::now() + limit;
    while (head.find("\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // "HTTP/1.1 200 OK"
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(head.c_str() + 9);
}

bool portFree() {
    int fd = connectAgent();
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

bool waitPortFree(std::chrono::seconds within) {
    auto until = Clock::now() + within;
    bool told = false;
    while (Clock::now() < until) {
        if (portFree()) return true;
        if (!told) std::fprintf(stderr, "port %u is busy (another program): waiting...\n", agentPort);
        told = true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// True when the child has ended (reaped), within `limit`.
bool waitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    do {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < until);
    return false;
}

struct Run {
    pid_t pid = -1;
    fs::path appData;
    Clock::time_point started;
};

std::optional<Run> spawnAgent(const std::string& agent) {
    Run run;
    char tmpl[] = "/tmp/vorla-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::nullopt;
    run.appData = tmpl;

    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "AppData=", 8) != 0) envText.emplace_back(*e);
    envText.push_back("AppData=" + run.appData.string());
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = agent, arg1 = "-background";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    // The agent writes its log lines to standard output: send them nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    run.started = Clock::now();
    int rc = ::posix_spawn(&run.pid, agent.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", agent.c_str(), std::strerror(rc));
        fs::remove_all(run.appData);
        return std::nullopt;
    }
    return run;
}

// Polls the health endpoint until it answers 200; the elapsed time since the exec,
// or nothing when the agent ended first or 5 s passed.
std::optional<double> waitHealthy(const Run& run) {
    auto until = run.started + 5s;
    while (Clock::now() < until) {
        if (requestStatus("GET", "/v1/gui-health", 1000ms) == 200) return msSince(run.started);
        int status = 0;
        if (::waitpid(run.pid, &status, WNOHANG) == run.pid) return std::nullopt;
        std::this_thread::sleep_for(250us);  // a refused connect costs microseconds
    }
    return std::nullopt;
}

// Quits the agent with its own GUI token; false when the agent on the port was
// not this one (its token is refused) or it does not end.
bool quitAgent(Run& run) {
    std::ifstream in(run.appData / "VORLA" / "Plenmark" / "gui_token");
    std::string token;
    std::getline(in, token);
    bool ours = !token.empty() && requestStatus("POST", "/v1/gui-quit?t=" + token, 2000ms) == 200;
    if (!waitExit(run.pid, ours ? 5000ms : 0ms)) {
        ::kill(run.pid, SIGTERM);
        if (!waitExit(run.pid, 3000ms)) {
            ::kill(run.pid, SIGKILL);
            waitExit(run.pid, 3000ms);
        }
    }
    std::error_code ec;
    fs::remove_all(run.appData, ec);
    return ours;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// One start measured, repeated while another program held the port.
std::optional<double> measureStart(const std::string& agent, Run* keep) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!waitPortFree(180s)) {
            std::fprintf(stderr, "port %u stayed busy\n", agentPort);
            return std::nullopt;
        }
        auto run = spawnAgent(agent);
        if (!run) return std::nullopt;
        auto ms = waitHealthy(*run);
        if (keep && ms) {
            *keep = *run;
            return ms;
        }
        if (quitAgent(*run) && ms) return ms;
        std::fprintf(stderr, "the agent did not serve the port (taken by another program?): again\n");
    }
    return std::nullopt;
}

int startup(const std::string& agent, int runs) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        auto ms = measureStart(agent, nullptr);
        if (!ms) return 1;
        samples.push_back(*ms);
        std::printf("start %2d: %.2f ms\n", i + 1, *ms);
        std::fflush(stdout);
    }
    std::printf("exec to first 200 on /v1/gui-health: runs=%d median=%.2f ms p90=%.2f ms min=%.2f ms max=%.2f ms\n",
                runs, percentile(samples, 50), percentile(samples, 90), *std::min_element(samples.begin(), samples.end()),
                *std::max_element(samples.begin(), samples.end()));
    return 0;
}

// The memory lines of /proc/<pid>/status.
std::string memoryLines(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line, out;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS") || line.starts_with("RssAnon") || line.starts_with("RssFile") ||
            line.starts_with("VmHWM") || line.starts_with("Threads"))
            out += "  " + line + "\n";
    return out;
}

long vmRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

int rss(const std::string& agent, int settleMs) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Run run;
        if (!measureStart(agent, &run)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        long kib = vmRssKiB(run.pid);
        std::string detail = memoryLines(run.pid);
        if (!quitAgent(run)) {
            std::fprintf(stderr, "the agent did not serve the port (taken by another program?): again\n");
            continue;
        }
        std::printf("%s", detail.c_str());
        std::printf("idle resident memory %d ms after ready: VmRSS=%ld KiB (%.2f MB)\n", settleMs, kib,
                    static_cast<double>(kib) / 1024.0);
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s startup AGENT [RUNS] | rss AGENT [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1], agent = argv[2];
    ::signal(SIGPIPE, SIG_IGN);
    if (mode == "startup") return startup(agent, argc > 3 ? std::atoi(argv[3]) : 20);
    if (mode == "rss") return rss(agent, argc > 3 ? std::atoi(argv[3]) : 2000);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
