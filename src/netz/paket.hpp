#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gemein/bytes.hpp"

namespace tolven::netz {

using tolven::Bytes;
using ByteSicht = std::span<const std::uint8_t>;

inline constexpr std::array<std::uint8_t, 4> MAGIE{'T', 'O', 'L', 'V'};
inline constexpr std::uint8_t VERSION = 1;

// Where a reflector listens unless told otherwise.
inline constexpr std::uint16_t REFLEKTOR_PORT = 41000;

inline constexpr int TYP_SPRACHE = 1;
inline constexpr int TYP_LEBEN = 2;
inline constexpr int TYP_LISTE = 3;
inline constexpr int TYP_BESETZT = 4;

inline constexpr int FLAG_ANFANG = 1;
inline constexpr int FLAG_ENDE = 2;

// A station kind. A packet carries it in one byte (packen keeps it modulo 256); the participant
// list text carries any decimal number, kept as read, so that a kind without a name is shown as
// it came.
using Art = long long;

inline constexpr Art ART_REPEATER = 0;
inline constexpr Art ART_DESKTOP = 1;
inline constexpr Art ART_HANDY = 2;

inline constexpr std::size_t RUF_MAX = 9;
inline constexpr std::size_t KOPF_LAENGE = 28;
inline constexpr int RAHMEN_JE_PAKET = 3;
inline constexpr int TTL_VORGABE = 8;

struct CodecNutzlast {
    int kennung;
    std::size_t laenge_byte;
};

// Piece length per codec id, for packets whose frame-length byte is 0.
inline constexpr std::array<CodecNutzlast, 3> NUTZLAST_JE_CODEC{{
    {0, 320},
    {1, 8},
    {2, 60},
}};

struct ArtName {
    Art art;
    std::string_view name;
};

inline constexpr std::array<ArtName, 3> ART_NAMEN{{
    {ART_REPEATER, "Repeater"},
    {ART_DESKTOP, "Desktop"},
    {ART_HANDY, "Handy"},
}};

// The header of one received packet; magic and version are checked while parsing and not kept.
struct Kopf {
    std::uint8_t typ = 0;
    std::uint8_t kanal = 0;
    std::uint8_t codec = 0;
    std::uint8_t flags = 0;
    std::uint8_t anzahl = 0;
    std::uint8_t ttl = 0;
    std::uint8_t rahmen_laenge = 0;
    std::uint32_t strom_id = 0;
    std::uint16_t folge = 0;
    std::string ruf;
    Art art = 0;  // byte 27 as it came: 0 to 255
    Bytes nutzlast;

    bool operator==(const Kopf&) const = default;
};

std::optional<std::size_t> nutzlast_je_codec(int kennung);

// Channel, station kind, stream id and sequence number are reduced to their widths; the other
// one-byte fields are the caller's to keep within 0..255.
Bytes packen(int typ, int kanal, int codec, int flags, int anzahl, std::int64_t strom_id,
             std::int64_t folge, std::string_view ruf, ByteSicht nutzlast = {},
             int ttl = TTL_VORGABE, int rahmen_laenge = 0, Art art = ART_REPEATER);

std::optional<Kopf> entpacken(ByteSicht roh);

std::vector<Bytes> rahmen_teilen(const Kopf& k);

std::string art_name(Art art);

// "<RUF TypT KanalK Stromxxxxxxxx FolgeF>", for logs and test failure messages.
std::string text(const Kopf& k);
std::ostream& operator<<(std::ostream& aus, const Kopf& k);

struct Teilnehmerliste {
    std::vector<std::string> namen;
    std::map<std::string, Art> arten;

    bool operator==(const Teilnehmerliste&) const = default;
};

// Reads the participant list text "RUF:art,RUF:art,..." that the reflector sends.
Teilnehmerliste liste_lesen(ByteSicht nutzlast);

// Callsign as it goes on the wire: every code point outside ASCII, and every byte that is not
// part of valid UTF-8, becomes one "?".
std::string ruf_ascii(std::string_view ruf);

}  // namespace tolven::netz
