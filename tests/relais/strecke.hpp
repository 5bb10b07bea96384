#pragma once

// The repeater program as a child process with a pair of FIFOs for its radio: the test writes
// the received IQ at real time (one 20 ms frame per 20 ms, as a radio would) and reads back
// everything the program transmits.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dsp/kette.hpp"
#include "hilfen/prozess.hpp"
#include "relais/relais.hpp"

namespace tolven::relais::pruefung {

using Iq = std::complex<float>;

// The program with its standard output and error output on pipes.
struct Programm : hilfen::Kindprogramm {
    explicit Programm(const std::vector<std::string>& argumente) : Kindprogramm(RELAIS_PROGRAMM, argumente) {}
};

// A FIFO pair in a folder of its own, and the test's ends of it.
class Strecke {
public:
    // Makes frame `r` of what the radio receives; false ends the input.
    using Quelle = std::function<bool(std::size_t r, std::vector<Iq>& rahmen)>;

    Strecke() {
        std::string muster = (std::filesystem::temp_directory_path() / "relais-XXXXXX").string();
        if (::mkdtemp(muster.data()) == nullptr) throw std::runtime_error("mkdtemp");
        ordner_ = muster;
        // A program that ends closes the FIFO under the writer: an error, not a signal.
        ::signal(SIGPIPE, SIG_IGN);
        if (::mkfifo(ein().c_str(), 0600) != 0 || ::mkfifo(aus().c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
    }
    ~Strecke() {
        halt_ = true;
        if (schreiber_.joinable()) schreiber_.join();
        if (leser_.joinable()) leser_.join();
        std::filesystem::remove_all(ordner_);
    }

    std::string ein() const { return (ordner_ / "ein").string(); }
    std::string aus() const { return (ordner_ / "aus").string(); }

    // Writes at real time from its own thread until the source says stop or the test ends, then
    // closes the FIFO (the program's end of input); reads everything sent from another thread.
    // With `stueck_byte`, each frame goes out in writes of that many bytes, cutting samples apart.
    void starten(Quelle quelle, std::size_t stueck_byte = RAHMEN_IQ * sizeof(Iq)) {
        schreiber_ = std::thread([this, quelle = std::move(quelle), stueck_byte] {
            const int fd = ::open(ein().c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            std::vector<Iq> rahmen(RAHMEN_IQ);
            const auto beginn = std::chrono::steady_clock::now();
            for (std::size_t r = 0; !halt_; ++r) {
                std::fill(rahmen.begin(), rahmen.end(), Iq{});
                if (!quelle(r, rahmen)) break;
                std::this_thread::sleep_until(beginn + std::chrono::milliseconds(20 * r));
                const auto* bytes = reinterpret_cast<const char*>(rahmen.data());
                bool gut = true;
                for (std::size_t ab = 0; gut && ab < rahmen.size() * sizeof(Iq); ab += stueck_byte)
                    gut = alles_schreiben(fd, bytes + ab, std::min(stueck_byte, rahmen.size() * sizeof(Iq) - ab));
                if (!gut) break;
                geschrieben_ = r + 1;
            }
            ::close(fd);
        });
        leser_ = std::thread([this] {
            const int fd = ::open(aus().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            std::vector<char> puffer(1 << 16);
            for (;;) {
                const ssize_t n = ::read(fd, puffer.data(), puffer.size());
                if (n <= 0) break;
                std::lock_guard lock(schloss_);
                roh_.insert(roh_.end(), puffer.begin(), puffer.begin() + n);
            }
            ::close(fd);
        });
    }
    void anhalten() { halt_ = true; }
    std::size_t geschrieben() const { return geschrieben_; }

    // Everything the program sent, once it has closed its output.
    std::vector<Iq> gesendet() {
        if (leser_.joinable()) leser_.join();
        std::lock_guard lock(schloss_);
        std::vector<Iq> iq(roh_.size() / sizeof(Iq));
        std::memcpy(iq.data(), roh_.data(), iq.size() * sizeof(Iq));
        return iq;
    }

private:
    static bool alles_schreiben(int fd, const void* daten, std::size_t byte) {
        const char* p = static_cast<const char*>(daten);
        while (byte > 0) {
            const ssize_t n = ::write(fd, p, byte);
            if (n <= 0) return false;
            p += n;
            byte -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::filesystem::path ordner_;
    std::atomic<bool> halt_{false};
    std::atomic<std::size_t> geschrieben_{0};
    std::thread schreiber_, leser_;
    std::mutex schloss_;
    std::vector<char> roh_;
};

// Demodulates what was sent; per frame whether the carrier was on.
struct Empfang {
    explicit Empfang(const std::vector<Iq>& iq) {
        dsp::Kette kette;
        for (std::size_t i = 0; i + RAHMEN_IQ <= iq.size(); i += RAHMEN_IQ) {
            const std::span<const Iq> rahmen(iq.data() + i, RAHMEN_IQ);
            an.push_back(std::any_of(rahmen.begin(), rahmen.end(), [](Iq x) { return x != Iq{}; }));
            const auto erg = kette.verarbeiten(rahmen);
            nf.insert(nf.end(), erg.nf_hz.begin(), erg.nf_hz.end());
        }
    }
    std::span<const float> ausgabe(std::size_t von, std::size_t bis) const {
        return std::span(nf).subspan(von * stimme::RAHMEN_NF, (bis - von) * stimme::RAHMEN_NF);
    }
    std::vector<std::pair<std::size_t, std::size_t>> sendungen() const {
        std::vector<std::pair<std::size_t, std::size_t>> laeufe;
        for (std::size_t r = 0; r < an.size(); ++r) {
            if (!an[r]) continue;
            if (laeufe.empty() || laeufe.back().second != r) laeufe.push_back({r, r});
            laeufe.back().second = r + 1;
        }
        return laeufe;
    }
    std::vector<bool> an;
    std::vector<float> nf;
};

}  // namespace tolven::relais::pruefung
