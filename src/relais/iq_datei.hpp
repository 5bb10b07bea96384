#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "relais/geraet.hpp"

namespace tolven::relais {

// Raw IQ as fm-werkbank reads it: float32 (I, Q) pairs, little-endian, "-" for standard input or
// output. A regular input file is read at real time; a pipe or FIFO is paced by its writer.
// Bytes that end inside a sample are kept for the next read, never dropped.
class IqDatei : public Funkgeraet {
public:
    // Opens both sides; an unreadable or missing input, or an output that cannot be created,
    // is a std::runtime_error with the reason, and nothing stays open.
    IqDatei(const std::string& ein, const std::string& aus);
    ~IqDatei() override;

    std::size_t lesen(std::span<std::complex<float>> ziel) override;
    void schreiben(std::span<const std::complex<float>> iq) override;
    bool zu_ende() const override { return zu_ende_; }
    void abschalten() override;

private:
    int ein_ = -1;
    int aus_ = -1;
    bool ein_eigen_ = false;
    bool aus_eigen_ = false;
    bool echtzeit_ = false;
    bool zu_ende_ = false;
    std::vector<unsigned char> rest_;
    std::uint64_t gelesen_ = 0;
    std::optional<std::chrono::steady_clock::time_point> beginn_;
};

}  // namespace tolven::relais
