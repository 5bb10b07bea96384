/*
 * Implements the radio over raw IQ byte streams, reading and writing samples as their in-memory
 * bytes, so the layout must be little-endian pairs of 8 bytes. The constructor opens both ends.
 * lesen either paces a regular file to real time or waits briefly on a pipe, and it keeps a
 * partial sample's bytes for the next call. schreiben writes until the whole block is out, and
 * abschalten closes an owned output. The shared stopp flag lets an interrupted open or write give
 * up.
 */
#include "relais/iq_datei.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dsp/konstanten.hpp"
#include "relais/stopp.hpp"

namespace tolven::relais {

static_assert(std::endian::native == std::endian::little, "IQ-Dateien sind little-endian");
static_assert(sizeof(std::complex<float>) == 8);

namespace {

constexpr int WARTEN_MS = 200;

std::string grund() { return std::strerror(errno); }

// Retries only when a signal interrupted the open and no stop was requested; any other failure, or
// an interrupt after a stop, throws with the path and the reason.
int oeffnen(const std::string& pfad, int art, const char* was) {
    for (;;) {
        const int fd = ::open(pfad.c_str(), art | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        // A FIFO blocks in open until its other end comes; a stop request ends the wait.
        if (errno == EINTR && !stopp.load()) continue;
        throw std::runtime_error(std::string(was) + " '" + pfad +
                                 "' lässt sich nicht öffnen: " + grund());
    }
}

}  // namespace

IqDatei::IqDatei(const std::string& ein, const std::string& aus) {
    // "-" uses standard input, which this class never closes.
    if (ein == "-") {
        ein_ = 0;
    } else {
        ein_ = oeffnen(ein, O_RDONLY, "IQ-Eingabe");
        ein_eigen_ = true;
    }
    struct stat info {};
    if (::fstat(ein_, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (ein_eigen_) ::close(ein_);
        throw std::runtime_error("IQ-Eingabe '" + ein + "' ist ein Verzeichnis");
    }
    // Only a regular file is paced by the clock; anything else is paced by whoever writes it.
    echtzeit_ = ::fstat(ein_, &info) == 0 && S_ISREG(info.st_mode);
    if (aus == "-") {
        aus_ = 1;
        return;
    }
    try {
        aus_ = oeffnen(aus, O_WRONLY | O_CREAT | O_TRUNC, "IQ-Ausgabe");
        aus_eigen_ = true;
    } catch (...) {
        // Closing the input here means a failed output leaves nothing open.
        if (ein_eigen_) ::close(ein_);
        throw;
    }
}

IqDatei::~IqDatei() {
    if (ein_eigen_) ::close(ein_);
    if (aus_eigen_ && aus_ >= 0) ::close(aus_);
}

std::size_t IqDatei::lesen(std::span<std::complex<float>> ziel) {
    if (zu_ende_ || ziel.empty()) return 0;
    if (echtzeit_) {
        // A recording plays at the rate it was made at.
        const auto jetzt = std::chrono::steady_clock::now();
        if (!beginn_) beginn_ = jetzt;
        // The due time is the start plus the samples read so far at the sample rate: after 521,000
        // samples, the next read waits until one second past the first read.
        const auto faellig =
            *beginn_ +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(gelesen_) / dsp::SR_HZ));
        if (faellig > jetzt) std::this_thread::sleep_until(faellig);
    } else {
        pollfd p{ein_, POLLIN, 0};
        // A timeout or a poll error returns 0, so the caller can check its stop flag.
        if (::poll(&p, 1, WARTEN_MS) <= 0) return 0;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(ziel.data());
    // Bytes kept from the last call go to the front of ziel and the read fills the rest; rest_ is
    // always shorter than one sample, so it fits whenever ziel is not empty.
    std::memcpy(bytes, rest_.data(), rest_.size());
    const std::size_t schon = rest_.size();
    const ssize_t n = ::read(ein_, bytes + schon, ziel.size_bytes() - schon);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return 0;
        throw std::runtime_error("IQ-Eingabe: Lesen fehlgeschlagen: " + grund());
    }
    if (n == 0) {
        // What ends inside a sample at the end of the input is not a sample.
        zu_ende_ = true;
        if (!rest_.empty())
            std::cerr << "IQ-Eingabe endet mitten in einem Wert: die letzten " << rest_.size()
                      << " Byte bleiben unverarbeitet" << std::endl;
        rest_.clear();
        return 0;
    }
    const std::size_t alle = schon + static_cast<std::size_t>(n);
    const std::size_t werte = alle / sizeof(std::complex<float>);
    // For example, 3 kept bytes plus 18 read make 21: two samples are returned and 5 bytes are
    // kept.
    rest_.assign(bytes + werte * sizeof(std::complex<float>), bytes + alle);
    gelesen_ += werte;
    return werte;
}

void IqDatei::schreiben(std::span<const std::complex<float>> iq) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(iq.data());
    std::size_t offen = iq.size_bytes();
    while (offen > 0) {
        const ssize_t n = ::write(aus_, bytes, offen);
        if (n < 0) {
            if (errno == EINTR && !stopp.load()) continue;
            // A stop during the write abandons the rest of this block.
            if (errno == EINTR) return;
            throw std::runtime_error("IQ-Ausgabe: Schreiben fehlgeschlagen: " + grund());
        }
        bytes += n;
        offen -= static_cast<std::size_t>(n);
    }
}

void IqDatei::abschalten() {
    if (aus_eigen_ && aus_ >= 0) {
        ::close(aus_);
        // Setting -1 stops the destructor from closing the descriptor a second time.
        aus_ = -1;
    }
}

}  // namespace tolven::relais
