#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (fuzz/*/korpus/): a few valid packets, lists and edge cases
per target, so that a short run starts from inputs that pass the parser instead of from nothing.
The files are committed; run this again only when the packet layout changes."""

import pathlib
import struct

HIER = pathlib.Path(__file__).resolve().parent

SPRACHE, LEBEN, LISTE, BESETZT = 1, 2, 3, 4
ANFANG, ENDE = 1, 2
REPEATER, DESKTOP, HANDY = 0, 1, 2


def paket(typ, kanal=5, codec=1, flags=0, anzahl=0, strom=0, folge=0, ruf=b"DL1ABC",
          nutzlast=b"", ttl=8, rahmen=0, art=DESKTOP, version=1):
    kopf = b"TOLV" + bytes([version, typ, kanal, codec, flags, anzahl, ttl, rahmen])
    kopf += struct.pack(">IH", strom & 0xFFFFFFFF, folge & 0xFFFF)
    kopf += ruf[:9].ljust(9, b"\0") + bytes([art])
    assert len(kopf) == 28
    return kopf + nutzlast


def sprache(folge, flags, stuecke, strom=0x1234ABCD, ruf=b"DL1ABC", kanal=5, codec=1, laenge=8):
    nutzlast = b"".join(bytes([(folge * 3 + i) & 0xFF]) * laenge for i in range(stuecke))
    return paket(SPRACHE, kanal, codec, flags, stuecke, strom, folge, ruf, nutzlast)


def schreiben(ziel, name, daten):
    (HIER / ziel / "korpus" / name).write_bytes(daten)


def netz():
    # One datagram each.
    schreiben("netz", "leben_mit_zusatz", paket(LEBEN, nutzlast=b"ver=1.4;os=linux"))
    schreiben("netz", "sprache_anfang_codec2", sprache(0, ANFANG, 3))
    schreiben("netz", "sprache_anfang_ende_opus", sprache(0, ANFANG | ENDE, 2, codec=2, laenge=60))
    schreiben("netz", "sprache_pcm_rahmenlaenge_0", sprache(7, 0, 1, codec=0, laenge=320))
    schreiben("netz", "sprache_255_stuecke_je_1_byte",
              paket(SPRACHE, flags=ANFANG, anzahl=255, rahmen=1, nutzlast=bytes(range(255))))
    schreiben("netz", "sprache_folge_65535", sprache(65535, 0, 3))
    schreiben("netz", "liste", paket(LISTE, nutzlast=b"DL1ABC:1,OE3XYZ:0,K1ABC:2,DB0XYZ"))
    schreiben("netz", "liste_kanten",
              paket(LISTE, nutzlast=b",,:,A:,B:99999999999999999999,C:-1,D:2:3, E :1,A:2"))
    schreiben("netz", "liste_roh", b"DL1ABC:1,\xc3\xa4\xc3\xb6:2,\xff\xfe:0")
    schreiben("netz", "besetzt", paket(BESETZT, ruf=b""))
    schreiben("netz", "kopf_zu_kurz", paket(LEBEN)[:27])
    schreiben("netz", "falsche_version", paket(LEBEN, version=2))
    # Callsigns that are not plain ASCII: valid UTF-8, overlong forms, surrogates, stray bytes.
    schreiben("netz", "ruf_utf8", paket(LEBEN, ruf="DÖ1ÄB".encode()))
    schreiben("netz", "ruf_ueberlang_surrogat", paket(LEBEN, ruf=b"\xc0\xaf\xed\xa0\x80\xe0\x80"))
    schreiben("netz", "ruf_steuerzeichen", paket(LEBEN, ruf=b"A\x1b[31m\x07\x85"))
    schreiben("netz", "ruf_text", "DL1ÄBC\U0001F4FB".encode() + b"\xff\x80")

    # A run of length-prefixed datagrams, 20 ms apart; an empty one is a long silence.
    def lauf(*pakete):
        return b"".join(bytes([len(p)]) + p for p in pakete)

    schreiben("netz", "lauf_durchgang_sauber",
              lauf(sprache(0, ANFANG, 3), sprache(1, 0, 3), sprache(2, ENDE, 1)))
    schreiben("netz", "lauf_verlust_und_abriss",
              lauf(sprache(0, ANFANG, 3), sprache(2, 0, 3), b"", sprache(3, 0, 3), b"", b""))
    schreiben("netz", "lauf_zwei_stroeme",
              lauf(sprache(0, ANFANG, 3), sprache(0, ANFANG, 3, strom=7, ruf=b"OE3XYZ"),
                   sprache(1, 0, 3), sprache(1, ENDE, 2, strom=7, ruf=b"OE3XYZ"), b""))
    schreiben("netz", "lauf_nach_dem_ende",
              lauf(sprache(0, ANFANG | ENDE, 2), sprache(1, 0, 3), sprache(90, 0, 3), b""))


def reflektor():
    # A record: source (low three bits; 0x08 puts "TOLV" and the version in front), a clock
    # step in hundredths of a second, and the length in units of eight bytes.
    def satz(quelle, schritt, p, magie=True):
        rumpf = p[5:] if magie else p
        rumpf += bytes(-len(rumpf) % 8)
        assert len(rumpf) // 8 <= 255
        return bytes([quelle | (0x08 if magie else 0), schritt, len(rumpf) // 8]) + rumpf

    def anmelden(quelle, ruf, kanal=5, art=DESKTOP):
        return satz(quelle, 1, paket(LEBEN, kanal=kanal, ruf=ruf, art=art, nutzlast=b"ver=1"))

    schreiben("reflektor", "durchgang_zwischen_zwei",
              anmelden(0, b"DL1ABC") + anmelden(1, b"OE3XYZ", art=REPEATER)
              + satz(0, 2, sprache(0, ANFANG, 3)) + satz(0, 2, sprache(1, 0, 3))
              + satz(1, 2, sprache(0, ANFANG, 3, strom=9, ruf=b"OE3XYZ"))
              + satz(0, 2, sprache(2, ENDE, 1)) + satz(1, 255, paket(LEBEN, ruf=b"OE3XYZ")))
    schreiben("reflektor", "echo_kanal",
              anmelden(2, b"DL1ABC", kanal=3)
              + satz(2, 2, sprache(0, ANFANG, 3, kanal=3)) + satz(2, 2, sprache(1, ENDE, 2, kanal=3))
              + satz(2, 200, paket(LEBEN, kanal=3)))
    schreiben("reflektor", "mehr_stationen_als_erlaubt",
              b"".join(anmelden(i, b"ST%d" % i) for i in range(8)))
    schreiben("reflektor", "kanalwechsel_und_stille",
              anmelden(0, b"DL1ABC") + anmelden(1, b"K1ABC") + satz(0, 1, paket(LEBEN, kanal=6))
              + b"".join(satz(1, 255, paket(LEBEN, ruf=b"K1ABC", kanal=9)) for _ in range(4)))
    schreiben("reflektor", "fremde_typen_und_muell",
              anmelden(0, b"DL1ABC") + satz(0, 1, paket(LISTE, nutzlast=b"A:1"))
              + satz(0, 1, paket(BESETZT)) + satz(0, 1, paket(9)) + satz(3, 1, b"\xff" * 16, False)
              + satz(0, 1, paket(LEBEN, ruf=b"A\x1b[2J\x07", kanal=5)))


if __name__ == "__main__":
    netz()
    reflektor()
