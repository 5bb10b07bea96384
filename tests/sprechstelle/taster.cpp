// A station on the engine with real sound devices that presses the key by itself, for the tests
// of the recording side through a real sound server (the headless program only listens):
//
//   taster SERVER PORT RUF KANAL CODEC VORLAUF_MS HALTEN_MS [MIKROFON LAUTSPRECHER]
//
// Signs on, waits VORLAUF_MS, presses the key and prints "taste an", holds it HALTEN_MS, lets
// go and prints "taste aus", the frames dropped from the microphone and the processor time the
// process used while the key was down ("cpu_ms"), then disconnects and prints "ende".
// Built for Linux and for Windows (under Wine); the engine is the same.

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "sprechstelle/sprechstelle.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

// User and system time of the whole process, in milliseconds.
double prozess_cpu_ms() {
#ifdef _WIN32
    FILETIME a, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &a, &e, &k, &u);
    auto ms = [](FILETIME f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) /
               1e4;
    };
    return ms(k) + ms(u);
#else
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 10) {
        std::cerr << "taster SERVER PORT RUF KANAL CODEC VORLAUF_MS HALTEN_MS [MIKROFON LAUTSPRECHER]\n";
        return 2;
    }
    const std::string mikrofon = argc == 10 ? argv[8] : "default";
    const std::string lautsprecher = argc == 10 ? argv[9] : "default";
    tolven::sprechstelle::Sprechstelle stelle;
    try {
        stelle.verbinden(argv[1], std::atoi(argv[2]), argv[3], std::atoi(argv[4]), argv[5], mikrofon, lautsprecher);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    std::cout << "verbunden" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[6])));
    const double cpu_vorher = prozess_cpu_ms();
    const auto beginn = std::chrono::steady_clock::now();
    stelle.taste(true);
    std::cout << "taste an" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[7])));
    const auto z = stelle.zustand();
    stelle.taste(false);
    const double cpu_ms = prozess_cpu_ms() - cpu_vorher;
    const double wand_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beginn).count();
    std::cout << "taste aus verworfen " << z.verworfen << " cpu_ms " << cpu_ms << " von " << wand_ms << std::endl;
    if (!z.tonfehler.empty()) std::cout << "tonfehler " << z.tonfehler << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stelle.trennen();
    std::cout << "ende" << std::endl;
    return 0;
}
