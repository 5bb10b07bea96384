/*
 * Tests the settings record of the station, a JSON object kept in a file under the home folder's
 * .config, with each test given a temporary home by TempHeim. Each test seeds the file by hand or
 * through einstellungen_schreiben. It then checks the result by reading back, by exact bytes, by
 * inode, by permissions or by the count of files left in the folder. Parameterized suites cover
 * unusable contents, other kinds of file standing in the file's place, save targets where
 * temp-and-rename cannot be used, and the findings einstellungen_befund reports. The lesen and
 * schreiben helpers go straight to the file system, so checks do not depend on the code under
 * test.
 */
#include "sprechstelle/einstellungen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>
#include <future>
#include <ostream>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "heim/heim.hpp"

namespace tolven::sprechstelle {
namespace {

using hilfen::TempHeim;

// Reads the whole file in binary mode, so the exact bytes written by a save can be compared with
// an expected text.
std::string lesen(const std::filesystem::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can put a file in place before the code under test
// has made its folder; the temporary stream is closed at the end of the statement.
void schreiben(const std::filesystem::path& pfad, std::string_view inhalt) {
    std::filesystem::create_directories(pfad.parent_path());
    std::ofstream(pfad, std::ios::binary) << inhalt;
}

// What the window writes when every control holds its default.
Einstellungen vorgaben() {
    // Keys are inserted in the order the expected file text lists them; the exact-text test and
    // its check of the first key depend on this order being kept.
    Einstellungen d;
    d["server"] = REFLEKTOR_VORGABE;
    d["port"] = 41000;
    d["ruf"] = "";
    d["kanal"] = 0;
    d["codec"] = "opus";
    d["mikrofon"] = "default";
    d["lautsprecher"] = "default";
    d["thema"] = "dunkel";
    d["sprache"] = "en";
    d["roger_piep"] = true;
    d["roger_lautstaerke"] = 40;
    d["roger_hz"] = 1000;
    return d;
}

// Counts only the entries directly in the folder, to prove that no temporary file or copy was left
// beside the settings file.
std::size_t dateien_in(const std::filesystem::path& ordner) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(ordner), {}));
}

TEST(Einstellungen, DateiLiegtImHeimordner) {
    EXPECT_EQ(EINSTELLUNGEN, hilfen::heim() / ".config" / "tolven" / "sprechstelle.json");
    EXPECT_EQ(REFLEKTOR_VORGABE, "127.0.0.1");
}

// With no file in the temporary home, reading gives an empty object rather than null.
TEST(Einstellungen, OhneDateiLeer) {
    TempHeim heim;
    const auto d = einstellungen_lesen();
    EXPECT_TRUE(d.is_object());
    EXPECT_TRUE(d.empty());
}

// Twelve keys plus the two brace lines make fourteen lines, indented by two spaces, with no
// newline after the closing brace.
TEST(Einstellungen, VorgabenSindGenauVierzehnZeilen) {
    TempHeim heim;
    einstellungen_schreiben(vorgaben());
    EXPECT_EQ(lesen(EINSTELLUNGEN),
              "{\n"
              "  \"server\": \"127.0.0.1\",\n"
              "  \"port\": 41000,\n"
              "  \"ruf\": \"\",\n"
              "  \"kanal\": 0,\n"
              "  \"codec\": \"opus\",\n"
              "  \"mikrofon\": \"default\",\n"
              "  \"lautsprecher\": \"default\",\n"
              "  \"thema\": \"dunkel\",\n"
              "  \"sprache\": \"en\",\n"
              "  \"roger_piep\": true,\n"
              "  \"roger_lautstaerke\": 40,\n"
              "  \"roger_hz\": 1000\n"
              "}");
    // The round trip must give an equal record, and the first key read back must still be the
    // first one written.
    const auto zurueck = einstellungen_lesen();
    EXPECT_EQ(zurueck, vorgaben());
    EXPECT_EQ(zurueck.begin().key(), "server");
    // Nothing but the file is left in the folder.
    EXPECT_EQ(dateien_in(EINSTELLUNGEN.parent_path()), 1u);
}

// A hand-edited file may hold any JSON type under any key: the wrong one gives the default.
TEST(Einstellungen, TypenGelesenMitVorgabe) {
    // One record holding many JSON types, so each accessor can be checked against every wrong type
    // in a single parse.
    const Einstellungen d = Einstellungen::parse(
        R"({"text": "DL1ABC", "zahl": 41000, "bruch": 40.9, "riesig": 1e30, "winzig": -1e30,
            "wahr": true, "null": 0, "eins": 1, "liste": [1], "nichts": null, "zahltext": "40"})");
    EXPECT_EQ(text_aus(d, "text", "v"), "DL1ABC");
    // A number asked for as text gives its decimal form, but a boolean or a list gives the
    // default.
    EXPECT_EQ(text_aus(d, "zahl", "v"), "41000");
    EXPECT_EQ(text_aus(d, "wahr", "v"), "v");
    EXPECT_EQ(text_aus(d, "liste", "v"), "v");
    EXPECT_EQ(text_aus(d, "fehlt", "v"), "v");

    EXPECT_EQ(zahl_aus(d, "zahl", 7), 41000);
    // The fraction is dropped: 40.9 gives 40.
    EXPECT_EQ(zahl_aus(d, "bruch", 7), 40);
    // Values beyond the 32-bit int range are clamped, 1e30 to 2147483647 and -1e30 to -2147483648,
    // instead of giving the default.
    EXPECT_EQ(zahl_aus(d, "riesig", 7), 2147483647);
    EXPECT_EQ(zahl_aus(d, "winzig", 7), -2147483648);
    // Text holding digits is not converted, so "40" gives the default 7.
    EXPECT_EQ(zahl_aus(d, "zahltext", 7), 7);
    EXPECT_EQ(zahl_aus(d, "wahr", 7), 7);
    EXPECT_EQ(zahl_aus(d, "nichts", 7), 7);

    EXPECT_TRUE(wahr_aus(d, "wahr", false));
    // A number counts as a boolean (0 false, 1 true), while text gives the default, as the pair of
    // checks with true and false defaults shows.
    EXPECT_FALSE(wahr_aus(d, "null", true));
    EXPECT_TRUE(wahr_aus(d, "eins", false));
    EXPECT_TRUE(wahr_aus(d, "text", true));
    EXPECT_FALSE(wahr_aus(d, "text", false));
    EXPECT_FALSE(wahr_aus(d, "fehlt", false));
}

TEST(Einstellungen, LeererDatensatz) {
    TempHeim heim;
    // An empty record is written as "{}" with no line breaks, unlike the indented form of a filled
    // one.
    einstellungen_schreiben(Einstellungen::object());
    EXPECT_EQ(lesen(EINSTELLUNGEN), "{}");
}

TEST(Einstellungen, UmlauteAlsSieSelbstSteuerzeichenMaskiert) {
    TempHeim heim;
    Einstellungen d;
    d["mikrofon"] = "Mikrofon Küche";
    d["ruf"] = "a\"b\\c\n\x01";
    einstellungen_schreiben(d);
    EXPECT_EQ(lesen(EINSTELLUNGEN), "{\n  \"mikrofon\": \"Mikrofon Küche\",\n  \"ruf\": \"a\\\"b\\\\c\\n\\u0001\"\n}");
    EXPECT_EQ(einstellungen_lesen(), d);
}

TEST(Einstellungen, FremderSchluesselIstNachDemSpeichernWeg) {
    TempHeim heim;
    // A key the window does not know survives reading but not a save, because a save writes only
    // the record it is given.
    schreiben(EINSTELLUNGEN, "{\"ruf\": \"DL1ABC\", \"alt\": [1, 2]}");
    const auto gelesen = einstellungen_lesen();
    EXPECT_EQ(gelesen["ruf"], "DL1ABC");
    EXPECT_TRUE(gelesen.contains("alt"));
    einstellungen_schreiben(vorgaben());
    EXPECT_FALSE(einstellungen_lesen().contains("alt"));
}

// One unusable file content, with the name used for the test instance.
struct Unbrauchbar {
    const char* name;
    std::string inhalt;
};

class UnbrauchbareDatei : public testing::TestWithParam<Unbrauchbar> {};

// Every content in the list below must read as an empty object, never as a partial record or an
// exception.
TEST_P(UnbrauchbareDatei, GibtLeerenDatensatz) {
    TempHeim heim;
    schreiben(EINSTELLUNGEN, GetParam().inhalt);
    const auto d = einstellungen_lesen();
    EXPECT_TRUE(d.is_object());
    EXPECT_TRUE(d.empty());
}

// The last argument turns each case's name field into the test's name.
INSTANTIATE_TEST_SUITE_P(Inhalte, UnbrauchbareDatei,
                         testing::Values(Unbrauchbar{"liste", "[1, 2]"}, Unbrauchbar{"zahl", "42"},
                                         Unbrauchbar{"text", "\"text\""}, Unbrauchbar{"null", "null"},
                                         Unbrauchbar{"abgebrochen", "{\"server\": "}, Unbrauchbar{"leer", ""},
                                         Unbrauchbar{"latin1_statt_utf8", "{\"ruf\": \"K\xfc\x63he\"}"},
                                         Unbrauchbar{"utf16_kennung", "\xff\xfe{}"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands in the file's place, and whether it reads as the record {"ruf": "X"} or as none.
struct Dateiart {
    // The name is printed by PrintTo and used as the instance name.
    const char* name;
    // Puts something in place of the settings file at the given path.
    std::function<void(const std::filesystem::path&)> anlegen;
    // True when the file must read as {"ruf": "X"}, false when it must read as an empty record.
    bool gelesen;
};

// Lets gtest print a case by its name instead of dumping the bytes of a struct holding a
// std::function.
void PrintTo(const Dateiart& art, std::ostream* aus) { *aus << art.name; }

// {"ruf": "X"} filled with blanks to `groesse` bytes: valid JSON of any length.
void gepolstert(const std::filesystem::path& pfad, std::size_t groesse) {
    // The text is 12 bytes long; resizing pads it with blanks, which JSON allows after the value,
    // so a size of 1048576 gives 12 bytes of record and 1048564 blanks. Any size under 12 would
    // cut the JSON, and every call here passes at least 20.
    std::string text = "{\"ruf\": \"X\"}";
    text.resize(groesse, ' ');
    schreiben(pfad, text);
}

class Dateiarten : public testing::TestWithParam<Dateiart> {};

// Only a regular file of at most one mebibyte, reached directly or through a link, is read;
// everything else gives an empty record.
TEST_P(Dateiarten, NurEineGewoehnlicheDateiBisEinMebibyteZaehlt) {
    TempHeim heim;
    std::filesystem::create_directories(EINSTELLUNGEN.parent_path());
    GetParam().anlegen(EINSTELLUNGEN);
    // Read on a thread of its own, so that a read that blocks fails the test instead of hanging it.
    auto lesen = std::async(std::launch::async, [] { return einstellungen_lesen(); });
    // Five seconds is far more than reading a file of at most 1 MiB needs, so a timeout means the
    // reader is blocked.
    if (lesen.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Lets a reader stuck on a FIFO go.
        const int schreiber = ::open(EINSTELLUNGEN.c_str(), O_WRONLY | O_NONBLOCK);
        if (schreiber >= 0) ::close(schreiber);
        ADD_FAILURE() << "reading blocked";
        return;
    }
    const auto d = lesen.get();
    EXPECT_TRUE(d.is_object());
    // The record every readable case in this suite must give.
    const Einstellungen erwartet = GetParam().gelesen ? Einstellungen({{"ruf", "X"}}) : Einstellungen::object();
    EXPECT_EQ(d, erwartet);
}

// 1048576 bytes is the largest size accepted, so one byte more is refused. Size alone rejects the
// 300 MiB file, while the FIFO and the link to an endless device are rejected as not regular
// files. The link to a real file is followed.
INSTANTIATE_TEST_SUITE_P(
    Einstellungen, Dateiarten,
    testing::Values(Dateiart{"genau_ein_mebibyte", [](const auto& p) { gepolstert(p, 1048576); }, true},
                    Dateiart{"ein_byte_mehr", [](const auto& p) { gepolstert(p, 1048577); }, false},
                    Dateiart{"dreihundert_megabyte",
                             [](const auto& p) {
                                 // 64 bytes of valid JSON, then extended to 300u << 20 = 314572800
                                 // bytes; the added bytes read as zeros.
                                 gepolstert(p, 64);
                                 std::filesystem::resize_file(p, 300u << 20);  // sparse: costs no disk
                             },
                             false},
                    Dateiart{"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
                    Dateiart{"verweis_auf_dev_zero",
                             [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, false},
                    Dateiart{"verweis_auf_eine_datei",
                             [](const auto& p) {
                                 gepolstert(p.parent_path() / "echt.json", 20);
                                 std::filesystem::create_symlink(p.parent_path() / "echt.json", p);
                             },
                             true}),
    [](const testing::TestParamInfo<Dateiart>& info) { return std::string(info.param.name); });

// An empty reason is how a save reports success.
TEST(Einstellungen, SpeichernSagtNichtsWennEsGelingt) {
    TempHeim heim;
    EXPECT_EQ(einstellungen_schreiben(vorgaben()), "");
}

// A folder at the file's path reads as an empty record instead of failing.
TEST(Einstellungen, OrdnerStattDateiGibtLeerenDatensatz) {
    TempHeim heim;
    std::filesystem::create_directories(EINSTELLUNGEN);
    EXPECT_TRUE(einstellungen_lesen().empty());
}

// With .config a plain file, the tolven folder cannot be created; the save must return a reason
// instead of throwing and must leave that file untouched.
TEST(Einstellungen, VersperrterKonfigurationsordnerWirdUebergangen) {
    TempHeim heim;
    schreiben(heim.pfad() / ".config", "kein Ordner");
    std::string grund;
    EXPECT_NO_THROW(grund = einstellungen_schreiben(vorgaben()));
    // rfind with position 0 is a starts-with check: the reason begins with the folder's path and
    // the fixed text, and whatever follows is free.
    EXPECT_EQ(grund.rfind((heim.pfad() / ".config" / "tolven").string() + " nicht anlegbar: ", 0), 0u) << grund;
    EXPECT_EQ(lesen(heim.pfad() / ".config"), "kein Ordner");
    EXPECT_TRUE(einstellungen_lesen().empty());
}

// Saving replaces the file the way writing into it would: a link into a dotfiles folder stays a
// link, the owner's permissions stay, and a file made read-only is left alone.
TEST(Einstellungen, SpeichernSchreibtDurchEinenVerweis) {
    // The real file lives outside .config and the settings path is a link to it.
    TempHeim heim;
    const auto echt = heim.pfad() / "punktdateien" / "sprechstelle.json";
    schreiben(echt, "{}");
    std::filesystem::create_directories(EINSTELLUNGEN.parent_path());
    std::filesystem::create_symlink(echt, EINSTELLUNGEN);

    einstellungen_schreiben(vorgaben());
    EXPECT_TRUE(std::filesystem::is_symlink(EINSTELLUNGEN));
    // The record must land in the link's target, and that folder must hold only the one file, with
    // no temporary left.
    EXPECT_EQ(einstellungen_lesen(echt), vorgaben());
    EXPECT_EQ(dateien_in(echt.parent_path()), 1u);
}

// Where a save must land when temp-and-rename cannot be had, and that it is kept where it can.
struct Speicherfall {
    // Names the case for PrintTo and the test's name.
    const char* name;
    // Prepares the folder; returns the path to save to and the file the record must land in.
    std::function<std::pair<std::filesystem::path, std::filesystem::path>(const std::filesystem::path&)> anlegen;
    // When true, the save runs without permission to create files in the folder.
    bool ordner_gesperrt;  // the folder takes no new file from the saver
    // Whether the record must be found in the target file after the save.
    bool gespeichert;
    bool an_ort;  // written into the old file (same inode) rather than renamed over it
};

void PrintTo(const Speicherfall& fall, std::ostream* aus) { *aus << fall.name; }

// Gives no value when stat fails, as for a missing file; stat follows links, so a link's path
// gives its target's inode.
std::optional<ino_t> inode(const std::filesystem::path& pfad) {
    struct stat st {};
    if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

// Runs `tun` as someone the folder of mode 0755 keeps out: root passes every permission check,
// so as root it runs in a child process as the user nobody; otherwise the folder is made 0555.
bool ohne_schreibrecht_im_ordner(const std::filesystem::path& ordner, const std::function<void()>& tun) {
    // Not root: the folder becomes read-only for the call and is set back to 0755 afterwards, so
    // the test can still remove it.
    if (::geteuid() != 0) {
        std::filesystem::permissions(ordner, std::filesystem::perms(0555));
        tun();
        std::filesystem::permissions(ordner, std::filesystem::perms(0755));
        return true;
    }
    // Without a user named nobody the helper returns false, which fails the test with its message
    // instead of testing nothing.
    const passwd* niemand = ::getpwnam("nobody");
    if (niemand == nullptr) return false;
    const pid_t kind = ::fork();
    if (kind == 0) {
        // The group must be set before the user, since after dropping to nobody the process may no
        // longer change its group; a failure exits with 2, which the parent counts as failure.
        if (::setgid(niemand->pw_gid) != 0 || ::setuid(niemand->pw_uid) != 0) ::_exit(2);
        tun();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    // Counts only as success when the child exited normally with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Speicherfaelle : public testing::TestWithParam<Speicherfall> {};

TEST_P(Speicherfaelle, LandetWoSchreibenInDieDateiHingegangenWaere) {
    const auto& fall = GetParam();
    std::string muster = (std::filesystem::temp_directory_path() / "einstellungen-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    const std::filesystem::path ordner = muster;
    // mkdtemp makes the folder 0700; 0755 lets the user nobody enter it and read the files in the
    // root branch.
    std::filesystem::permissions(ordner, std::filesystem::perms(0755));
    const auto [datei, ziel] = fall.anlegen(ordner);
    // Taken before the save so that writing into the file can be told from renaming a new file
    // over it.
    const auto vorher = inode(ziel);

    auto speichern = [datei = datei] { einstellungen_schreiben(vorgaben(), datei); };
    if (fall.ordner_gesperrt) {
        ASSERT_TRUE(ohne_schreibrecht_im_ordner(ordner, speichern)) << "no user without rights here";
    } else {
        speichern();
    }

    if (fall.gespeichert) {
        EXPECT_EQ(einstellungen_lesen(ziel), vorgaben());
        // A case that expects an in-place write needs a file to exist beforehand.
        ASSERT_TRUE(vorher || !fall.an_ort);
        if (vorher) {
            // The same inode means the old file was written into, and a new one means a new file
            // was renamed over it.
            EXPECT_EQ(inode(ziel) == vorher, fall.an_ort);
        }
    } else {
        // A target that was never written reads as an empty record, which differs from the
        // defaults.
        EXPECT_NE(einstellungen_lesen(ziel), vorgaben());
    }
    if (datei != ziel) {
        EXPECT_TRUE(std::filesystem::is_symlink(datei)) << "the link stays a link";
    }
    // No temporary file is left behind.
    for (const auto& eintrag : std::filesystem::recursive_directory_iterator(ordner)) {
        // Temporary files carry ".neu-" in their name; none may be left anywhere in the tree.
        EXPECT_EQ(eintrag.path().string().find(".neu-"), std::string::npos) << eintrag.path();
    }
    std::filesystem::remove_all(ordner);
}

// Cases: a plain file is replaced by rename, and in a locked folder a writable file is written in
// place. In a locked folder with no file nothing is saved. A dangling link, or a chain of two
// links, gets its final target created.
INSTANTIATE_TEST_SUITE_P(
    Einstellungen, Speicherfaelle,
    testing::Values(Speicherfall{"gewoehnlich_ersetzt",
                                 [](const auto& o) {
                                     schreiben(o / "s.json", "{}");
                                     return std::pair{o / "s.json", o / "s.json"};
                                 },
                                 false, true, false},
                    Speicherfall{"ordner_gesperrt_datei_beschreibbar",
                                 [](const auto& o) {
                                     schreiben(o / "s.json", "{\"ruf\": \"ALT\"}");
                                     // 0666 lets the user nobody, in the root branch, write the
                                     // file even though root owns it.
                                     std::filesystem::permissions(o / "s.json", std::filesystem::perms(0666));
                                     return std::pair{o / "s.json", o / "s.json"};
                                 },
                                 true, true, true},
                    Speicherfall{"ordner_gesperrt_ohne_datei",
                                 [](const auto& o) {
                                     return std::pair{o / "s.json", o / "s.json"};
                                 },
                                 true, false, false},
                    Speicherfall{"verweis_ohne_ziel",
                                 [](const auto& o) {
                                     std::filesystem::create_directories(o / "punktdateien");
                                     std::filesystem::create_directories(o / "konfig");
                                     // The relative target is resolved from the link's own folder,
                                     // konfig, so it leads to punktdateien/s.json.
                                     std::filesystem::create_symlink("../punktdateien/s.json", o / "konfig" / "s.json");
                                     return std::pair{o / "konfig" / "s.json", o / "punktdateien" / "s.json"};
                                 },
                                 false, true, false},
                    Speicherfall{"verweis_auf_verweis_ohne_ziel",
                                 [](const auto& o) {
                                     std::filesystem::create_directories(o / "a");
                                     std::filesystem::create_symlink(o / "b.json", o / "a" / "s.json");
                                     // The second link's relative target resolves beside b.json,
                                     // so the chain ends at o/ende.json.
                                     std::filesystem::create_symlink("ende.json", o / "b.json");
                                     return std::pair{o / "a" / "s.json", o / "ende.json"};
                                 },
                                 false, true, false}),
    [](const testing::TestParamInfo<Speicherfall>& info) { return std::string(info.param.name); });

// The owner-only mode 0600 must survive the save, whereas a freshly made file would get its
// default mode.
TEST(Einstellungen, SpeichernBehaeltDieRechteDerDatei) {
    TempHeim heim;
    schreiben(EINSTELLUNGEN, "{}");
    using std::filesystem::perms;
    std::filesystem::permissions(EINSTELLUNGEN, perms::owner_read | perms::owner_write);

    einstellungen_schreiben(vorgaben());
    EXPECT_EQ(einstellungen_lesen(), vorgaben());
    EXPECT_EQ(std::filesystem::status(EINSTELLUNGEN).permissions(), perms::owner_read | perms::owner_write);
}

TEST(Einstellungen, SchreibgeschuetzteDateiBleibtWieSieIst) {
    // Root passes every permission check, so the read-only file would be written and the test
    // would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root darf jede Datei beschreiben";
    TempHeim heim;
    schreiben(EINSTELLUNGEN, "{\"ruf\": \"DL1ABC\"}");
    std::filesystem::permissions(EINSTELLUNGEN, std::filesystem::perms::owner_read);

    // The save to a read-only file must leave its content as it was and create no other file
    // beside it.
    einstellungen_schreiben(vorgaben());
    EXPECT_EQ(lesen(EINSTELLUNGEN), "{\"ruf\": \"DL1ABC\"}");
    EXPECT_EQ(dateien_in(EINSTELLUNGEN.parent_path()), 1u);
}

TEST(Einstellungen, VolleFestplatteLaesstAlteDateiGanz) {
    TempHeim heim;
    einstellungen_schreiben(vorgaben());
    const std::string vorher = lesen(EINSTELLUNGEN);

    // A file size limit makes every write past 64 bytes fail, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit alt{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &alt), 0);
    rlimit eng = alt;
    // The defaults' file text is longer than 64 bytes, so writing the new record must fail
    // partway.
    eng.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &eng), 0);
    auto neu = vorgaben();
    neu["ruf"] = "DL1ABC";
    const std::string grund = einstellungen_schreiben(neu);
    // The old limit is restored before any check, so a failing assertion does not leave later
    // tests unable to write.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &alt), 0);
    EXPECT_EQ(grund, EINSTELLUNGEN.string() + " nicht beschreibbar");

    // The old file is intact and no partial temporary file remains.
    EXPECT_EQ(lesen(EINSTELLUNGEN), vorher);
    EXPECT_EQ(dateien_in(EINSTELLUNGEN.parent_path()), 1u);
}

// What the window tells of a file: why it could not be taken whole, and whether it must be kept
// before a save goes over it (only a file that holds what someone wrote).
struct Befundfall {
    const char* name;
    std::function<void(const std::filesystem::path&)> anlegen;
    // The text explaining why the file could not be taken whole; empty when nothing is wrong.
    std::string mangel;
    // Whether a copy must be kept before a save writes over the file.
    bool aufbewahren;
};

void PrintTo(const Befundfall& fall, std::ostream* aus) { *aus << fall.name; }

class Befunde : public testing::TestWithParam<Befundfall> {};

// sperre stays empty in every case here; only a folder in the file's place sets it.
TEST_P(Befunde, SagenWarumDieDateiNichtGanzGelesenWurde) {
    TempHeim heim;
    std::filesystem::create_directories(EINSTELLUNGEN.parent_path());
    GetParam().anlegen(EINSTELLUNGEN);
    const Einstellungsbefund befund = einstellungen_befund();
    EXPECT_EQ(befund.mangel, GetParam().mangel);
    EXPECT_EQ(befund.aufbewahren, GetParam().aufbewahren);
    EXPECT_EQ(befund.sperre, "");
    EXPECT_EQ(befund.werte, einstellungen_lesen()) << "the same record as einstellungen_lesen";
}

// Builds a setup that writes the given text as the settings file.
auto mit(std::string inhalt) {
    return [inhalt](const std::filesystem::path& p) { schreiben(p, inhalt); };
}

// Whitespace, numbers given as text for port, 0 for roger_piep and unknown keys are not faults.
// Broken JSON, a non-object, the listed wrong types and oversize are faults to keep. A FIFO is
// reported but not kept, as it holds nothing written.
INSTANTIATE_TEST_SUITE_P(
    Einstellungen, Befunde,
    testing::Values(
        Befundfall{"keine_datei", [](const auto&) {}, "", false},
        Befundfall{"vorgaben", [](const auto&) { einstellungen_schreiben(vorgaben()); }, "", false},
        Befundfall{"leer", mit(" \n"), "", false},
        Befundfall{"zahlen_als_text_und_wahr_als_zahl",
                   mit("{\"port\": \"41000\", \"roger_piep\": 0, \"roger_hz\": 800}"), "", false},
        Befundfall{"fremder_schluessel", mit("{\"farbe\": [1]}"), "", false},
        Befundfall{"abgebrochen", mit("{\"server\": "), "kein gültiges JSON in UTF-8", true},
        Befundfall{"latin1", mit("{\"ruf\": \"K\xfc\x63he\"}"), "kein gültiges JSON in UTF-8", true},
        Befundfall{"liste", mit("[1, 2]"), "kein JSON-Objekt", true},
        Befundfall{"lautstaerke_als_text", mit("{\"roger_lautstaerke\": \"40\"}"),
                   "\"roger_lautstaerke\" hat einen falschen Typ", true},
        Befundfall{"server_als_liste", mit("{\"server\": [\"a\"]}"), "\"server\" hat einen falschen Typ", true},
        Befundfall{"piep_null", mit("{\"roger_piep\": null}"), "\"roger_piep\" hat einen falschen Typ", true},
        Befundfall{"zu_gross", [](const auto& p) { gepolstert(p, 1048577); }, "größer als 1 MiB", true},
        Befundfall{"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "keine gewöhnliche Datei",
                   false}),
    [](const testing::TestParamInfo<Befundfall>& info) { return std::string(info.param.name); });

TEST(Einstellungen, OrdnerStattDateiIstEineSperre) {
    TempHeim heim;
    // A folder at the file's path blocks saving: it is reported as a sperre, not a mangel, and the
    // save returns the same text and leaves the folder.
    std::filesystem::create_directories(EINSTELLUNGEN);
    const auto befund = einstellungen_befund();
    EXPECT_EQ(befund.sperre, EINSTELLUNGEN.string() + " ist ein Ordner");
    EXPECT_EQ(befund.mangel, "");
    EXPECT_EQ(einstellungen_schreiben(vorgaben()), EINSTELLUNGEN.string() + " ist ein Ordner");
    EXPECT_TRUE(std::filesystem::is_directory(EINSTELLUNGEN));
}

// Each broken file gets a copy of its own beside its target; no copy is ever overwritten.
TEST(Einstellungen, AufbewahrenNummeriertUndUeberschreibtNichts) {
    // Round 1 copies to sprechstelle.json.defekt and rounds 2 and 3 to .defekt.2 and .defekt.3;
    // aufbewahrungs_name, asked before copying, must predict each name.
    TempHeim heim;
    const auto ordner = EINSTELLUNGEN.parent_path();
    for (int runde = 1; runde <= 3; ++runde) {
        const std::string inhalt = "{kaputt " + std::to_string(runde);
        schreiben(EINSTELLUNGEN, inhalt);
        const auto name = aufbewahrungs_name();
        const auto kopie = einstellungen_aufbewahren();
        ASSERT_TRUE(kopie);
        EXPECT_EQ(*kopie, name);
        EXPECT_EQ(kopie->filename().string(),
                  runde == 1 ? "sprechstelle.json.defekt" : "sprechstelle.json.defekt." + std::to_string(runde));
        EXPECT_EQ(lesen(*kopie), inhalt);
        EXPECT_EQ(lesen(EINSTELLUNGEN), inhalt) << "the file itself stays until it is saved over";
    }
    // The first copy still holds round 1's content after two further rounds.
    EXPECT_EQ(lesen(ordner / "sprechstelle.json.defekt"), "{kaputt 1");

    // Through a link, the copy lies beside the file the link leads to.
    std::filesystem::create_directories(heim.pfad() / "punkte");
    schreiben(heim.pfad() / "punkte" / "echt.json", "[kaputt]");
    std::filesystem::remove(EINSTELLUNGEN);
    // Through a link, the copy is named after the target, echt.json.defekt, and lies in the
    // target's folder.
    std::filesystem::create_symlink(heim.pfad() / "punkte" / "echt.json", EINSTELLUNGEN);
    const auto kopie = einstellungen_aufbewahren();
    ASSERT_TRUE(kopie);
    EXPECT_EQ(*kopie, heim.pfad() / "punkte" / "echt.json.defekt");
    EXPECT_EQ(lesen(*kopie), "[kaputt]");

    // With no file left to copy, the call gives an empty optional.
    std::filesystem::remove(EINSTELLUNGEN);
    EXPECT_FALSE(einstellungen_aufbewahren()) << "nothing to keep";
}

}  // namespace
}  // namespace tolven::sprechstelle
