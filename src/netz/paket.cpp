/*
 * Builds and parses the reflector's datagrams: a fixed 28-byte header with a big-endian stream id
 * and sequence number, then a zero-padded callsign, then the payload. packen and entpacken use the
 * same byte offsets, so they mirror each other. rahmen_teilen cuts a parsed voice payload into
 * codec frames, and liste_lesen turns a participant list into callsigns and kinds.
 */
#include "netz/paket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "gemein/text.hpp"

namespace tolven::netz {

namespace {

// Most significant byte first: 0x1234 becomes 12 34, which is how lies16 reads it back.
void schreibe16(std::uint8_t* ziel, std::uint16_t wert) {
    ziel[0] = static_cast<std::uint8_t>(wert >> 8);
    ziel[1] = static_cast<std::uint8_t>(wert);
}

void schreibe32(std::uint8_t* ziel, std::uint32_t wert) {
    ziel[0] = static_cast<std::uint8_t>(wert >> 24);
    ziel[1] = static_cast<std::uint8_t>(wert >> 16);
    ziel[2] = static_cast<std::uint8_t>(wert >> 8);
    ziel[3] = static_cast<std::uint8_t>(wert);
}

std::uint16_t lies16(const std::uint8_t* quelle) {
    return static_cast<std::uint16_t>((quelle[0] << 8) | quelle[1]);
}

std::uint32_t lies32(const std::uint8_t* quelle) {
    return (std::uint32_t{quelle[0]} << 24) | (std::uint32_t{quelle[1]} << 16) |
           (std::uint32_t{quelle[2]} << 8) | std::uint32_t{quelle[3]};
}

// ASCII with every byte above 127 as U+FFFD, as the reflector's texts are read.
std::string ascii_lesen(ByteSicht roh) {
    return ascii_ersetzen({reinterpret_cast<const char*>(roh.data()), roh.size()});
}

// A kind text as a decimal integer; surrounding white space and one sign are allowed.
Art art_lesen(std::string_view text) {
    text = getrimmt(text);
    if (text.empty()) return 0;
    std::string_view ziffern = text;
    if (ziffern.front() == '+' || ziffern.front() == '-') ziffern.remove_prefix(1);
    // After an optional sign only digits may follow, so "+", "1a" and "1.5" give 0, while " -12 "
    // gives -12.
    if (ziffern.empty() ||
        !std::all_of(ziffern.begin(), ziffern.end(), [](char z) { return z >= '0' && z <= '9'; })) {
        return 0;
    }
    // strtoll needs a terminated string, so the trimmed view is copied. errno is cleared first so
    // that only an overflow of this call, such as twenty nines, turns into 0.
    const std::string zahl(text);
    errno = 0;
    const Art wert = std::strtoll(zahl.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : wert;
}

}  // namespace

std::optional<std::size_t> nutzlast_je_codec(int kennung) {
    for (const auto& eintrag : NUTZLAST_JE_CODEC) {
        if (eintrag.kennung == kennung) return eintrag.laenge_byte;
    }
    return std::nullopt;
}

std::string ruf_ascii(std::string_view ruf) {
    std::string aus;
    aus.reserve(ruf.size());
    while (!ruf.empty()) {
        const std::size_t n = utf8_laenge(ruf);
        // Only one-byte sequences are kept. Any longer sequence becomes a single '?' and is
        // skipped whole, and a length of 0 skips one byte so the loop always advances.
        if (n == 1) {
            aus.push_back(ruf.front());
        } else {
            aus.push_back('?');
        }
        ruf.remove_prefix(n == 0 ? 1 : n);
    }
    return aus;
}

Bytes packen(int typ, int kanal, int codec, int flags, int anzahl, std::int64_t strom_id,
             std::int64_t folge, std::string_view ruf, ByteSicht nutzlast, int ttl,
             int rahmen_laenge, Art art) {
    // Zero-filled, so callsign bytes past its end stay 0 for entpacken to stop at.
    Bytes paket(KOPF_LAENGE + nutzlast.size(), 0);
    std::uint8_t* p = paket.data();
    std::copy(MAGIE.begin(), MAGIE.end(), p);
    p[4] = VERSION;
    p[5] = static_cast<std::uint8_t>(typ);
    p[6] = static_cast<std::uint8_t>(kanal);
    p[7] = static_cast<std::uint8_t>(codec);
    p[8] = static_cast<std::uint8_t>(flags);
    p[9] = static_cast<std::uint8_t>(anzahl);
    p[10] = static_cast<std::uint8_t>(ttl);
    // A frame length outside 1..255 is sent as 0, which makes rahmen_teilen on the receiving side
    // fall back to the codec table: 320 goes out as 0.
    p[11] =
        rahmen_laenge >= 1 && rahmen_laenge <= 255 ? static_cast<std::uint8_t>(rahmen_laenge) : 0;
    schreibe32(p + 12, static_cast<std::uint32_t>(strom_id));
    schreibe16(p + 16, static_cast<std::uint16_t>(folge));
    // Pure ASCII callsigns, the usual case, need no conversion.
    if (std::all_of(ruf.begin(), ruf.end(),
                    [](char z) { return static_cast<unsigned char>(z) < 0x80; })) {
        // At most RUF_MAX bytes go to offsets 18..26. A longer callsign is cut, and a nine-byte
        // one has no terminating zero.
        std::copy_n(ruf.begin(), std::min(ruf.size(), RUF_MAX), p + 18);
    } else {
        const std::string ascii = ruf_ascii(ruf);
        std::copy_n(ascii.begin(), std::min(ascii.size(), RUF_MAX), p + 18);
    }
    p[27] = static_cast<std::uint8_t>(art);
    std::copy(nutzlast.begin(), nutzlast.end(), p + KOPF_LAENGE);
    return paket;
}

std::optional<Kopf> entpacken(ByteSicht roh) {
    if (roh.size() < KOPF_LAENGE) return std::nullopt;
    const std::uint8_t* p = roh.data();
    // A datagram that is too short, has the wrong magic or another version gives nothing. The
    // payload is whatever follows the 28 header bytes, possibly nothing.
    if (!std::equal(MAGIE.begin(), MAGIE.end(), p) || p[4] != VERSION) return std::nullopt;
    Kopf k;
    k.typ = p[5];
    k.kanal = p[6];
    k.codec = p[7];
    k.flags = p[8];
    k.anzahl = p[9];
    k.ttl = p[10];
    k.rahmen_laenge = p[11];
    k.strom_id = lies32(p + 12);
    k.folge = lies16(p + 16);
    const auto* ruf_anfang = p + 18;
    const auto* ruf_ende = std::find(ruf_anfang, ruf_anfang + RUF_MAX, std::uint8_t{0});
    k.ruf = ascii_lesen({ruf_anfang, ruf_ende});
    k.art = p[27];
    k.nutzlast.assign(p + KOPF_LAENGE, p + roh.size());
    return k;
}

std::vector<Bytes> rahmen_teilen(const Kopf& k) {
    const std::optional<std::size_t> n = k.rahmen_laenge != 0
                                             ? std::optional<std::size_t>{k.rahmen_laenge}
                                             : nutzlast_je_codec(k.codec);
    std::vector<Bytes> stuecke;
    if (!n) return stuecke;
    // Only whole frames count, and no more than anzahl. With frame length 0, codec 2 (60 bytes),
    // anzahl 3 and 170 payload bytes give two pieces, and the last 50 bytes are dropped.
    const std::size_t zahl = std::min<std::size_t>(k.anzahl, k.nutzlast.size() / *n);
    stuecke.reserve(zahl);
    for (std::size_t i = 0; i < zahl; ++i) {
        const auto anfang = k.nutzlast.begin() + static_cast<std::ptrdiff_t>(i * *n);
        stuecke.emplace_back(anfang, anfang + static_cast<std::ptrdiff_t>(*n));
    }
    return stuecke;
}

std::string art_name(Art art) {
    for (const auto& eintrag : ART_NAMEN) {
        if (eintrag.art == art) return std::string(eintrag.name);
    }
    // An unnamed kind shows as '?' and its number, so 7 gives "?7".
    std::string name = "?";
    name += std::to_string(art);
    return name;
}

std::string text(const Kopf& k) {
    char strom[9];
    std::snprintf(strom, sizeof strom, "%08x", static_cast<unsigned>(k.strom_id));
    return "<" + k.ruf + " Typ" + std::to_string(k.typ) + " Kanal" + std::to_string(k.kanal) +
           " Strom" + strom + " Folge" + std::to_string(k.folge) + ">";
}

std::ostream& operator<<(std::ostream& aus, const Kopf& k) { return aus << text(k); }

Teilnehmerliste liste_lesen(ByteSicht nutzlast) {
    const std::string text = ascii_lesen(nutzlast);
    Teilnehmerliste liste;
    std::size_t anfang = 0;
    // Using <= lets the text after the last comma be read as an entry. An empty text yields one
    // empty entry, which is skipped, and so an empty list.
    while (anfang <= text.size()) {
        std::size_t komma = text.find(',', anfang);
        if (komma == std::string::npos) komma = text.size();
        const std::string_view eintrag(text.data() + anfang, komma - anfang);
        anfang = komma + 1;
        if (eintrag.empty()) continue;
        const std::size_t doppelpunkt = eintrag.find(':');
        const std::string_view ruf = eintrag.substr(0, doppelpunkt);
        if (ruf.empty()) continue;
        const std::string_view art_text = doppelpunkt == std::string_view::npos
                                              ? std::string_view{}
                                              : eintrag.substr(doppelpunkt + 1);
        liste.namen.emplace_back(ruf);
        // An entry without a colon or with a bad number gets kind 0. A callsign listed twice
        // appears twice in namen but keeps only its last kind: "AB:1,AB:2" gives two names and
        // kind 2.
        liste.arten[std::string(ruf)] = art_lesen(art_text);
    }
    return liste;
}

}  // namespace tolven::netz
