#pragma once

#include "netz/paket.hpp"
#include "reflektor/ausgang.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The reflector's UDP socket, taken in batches: many datagrams per system call where the system
// has such calls (recvmmsg and sendmmsg on Linux), a plain loop where it has not (Winsock).
// One file per platform: stapel_linux.cpp and stapel_windows.cpp.
namespace tolven::reflektor {

// A datagram as it came: its sender and its bytes, valid until the next receive.
struct Datagramm {
    Adresse von = 0;
    netz::ByteSicht daten;
};

class Stapel {
public:
    // Binds at once. A text that is no IPv4 address raises std::invalid_argument
    // "keine IPv4-Adresse: ...", a socket that cannot be made or bound std::runtime_error.
    Stapel(const std::string& adresse, std::uint16_t port);
    ~Stapel();
    Stapel(const Stapel&) = delete;
    Stapel& operator=(const Stapel&) = delete;

    std::uint16_t port() const { return port_; }
    // Where datagrams to this socket arrive: its own address, or with the wildcard every IPv4
    // address of the machine (and loopback), read once when asked.
    std::vector<Adresse> eigene() const;
    // The broadcast addresses of the machine's IPv4 networks (127.255.255.255 on loopback).
    std::vector<std::uint32_t> rundrufe() const;

    // Waits up to WARTEN_MS for the first datagram, then takes what else is waiting, at most
    // EMPFANG_STAPEL. Returns how many it took; those from IPv4 senders are in eingang() until
    // the next call, one cut for its length with DATAGRAMM_MAX_BYTE + 1 bytes where the system
    // says so (the relay rules drop and count it).
    std::size_t empfangen();
    // A call that ends empfangen's wait from another thread, for a source of work beside the
    // socket (a net's messages). The call is safe from any thread while the Stapel lives; its
    // caller makes sure that none comes after.
    std::function<void()> wecker();
    std::span<const Datagramm> eingang() const { return {eingang_.get(), eingang_zahl_}; }

    // Sends every datagram of the step; one that cannot go is lost like any datagram on the way,
    // and the rest still go. Never waits for a full send buffer longer than the system does for
    // one call. Returns how many went.
    std::size_t senden(const Ausgang& aus);

private:
    struct Innen;  // the platform's socket and its reused buffers
    std::unique_ptr<Innen> innen_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Datagramm[]> eingang_;
    std::size_t eingang_zahl_ = 0;
};

}  // namespace tolven::reflektor
