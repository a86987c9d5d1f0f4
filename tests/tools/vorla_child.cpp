// A child process for the runner's tests. Each argument is one step:
//   out:TEXT  err:TEXT  sleep:MS  exit:N  env:NAME (prints the value)  args (prints
//   every argument after this one, one per line)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/environment.h"

int main(int argc, char** argv) {
    auto args = vorla::platform::commandLineArguments(argc, argv);
    auto env = vorla::platform::systemEnvironment();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("out:", 0) == 0) {
            std::fputs(a.c_str() + 4, stdout);
            std::fflush(stdout);
        } else if (a.rfind("err:", 0) == 0) {
            std::fputs(a.c_str() + 4, stderr);
            std::fflush(stderr);
        } else if (a.rfind("sleep:", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.c_str() + 6)));
        } else if (a.rfind("exit:", 0) == 0) {
            return std::atoi(a.c_str() + 5);
        } else if (a.rfind("env:", 0) == 0) {
            std::fputs(env->get(a.substr(4)).value_or("<unset>").c_str(), stdout);
            std::fflush(stdout);
        } else if (a == "args") {
            for (std::size_t k = i + 1; k < args.size(); ++k) std::printf("[%s]\n", args[k].c_str());
            std::fflush(stdout);
            return 0;
        }
    }
    return 0;
}
