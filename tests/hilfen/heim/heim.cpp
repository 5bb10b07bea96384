/*
 * Gives the test program a fresh temporary HOME, made by a constructor function before the
 * ordinary static initialisers run and removed at exit. TempHeim empties that folder between
 * tests.
 */
#include "heim/heim.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tolven::hilfen {

namespace {

// A function-local static is ready whenever it is first called, even from anlegen before other
// statics exist.
std::filesystem::path& ordner() {
    static std::filesystem::path pfad;
    return pfad;
}

void entfernen() {
    std::error_code egal;
    std::filesystem::remove_all(ordner(), egal);
}

void leeren() {
    std::error_code egal;
    // Only the folder's entries are removed; the folder itself, and HOME pointing at it, stay.
    for (const auto& eintrag : std::filesystem::directory_iterator(ordner(), egal)) {
        std::filesystem::remove_all(eintrag.path(), egal);
    }
}

// Priority 101 runs before every ordinary static initialiser of the program.
__attribute__((constructor(101))) void anlegen() {
    const char* tmp = std::getenv("TMPDIR");
    std::string muster = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolven-heim-XXXXXX";
    // A failure here aborts, because nothing in this function can report an error this early.
    if (::mkdtemp(muster.data()) == nullptr) std::abort();
    ::setenv("HOME", muster.c_str(), 1);
    ordner() = muster;
    std::atexit(entfernen);
}

}  // namespace

const std::filesystem::path& heim() { return ordner(); }

TempHeim::TempHeim() { leeren(); }

TempHeim::~TempHeim() { leeren(); }

}  // namespace tolven::hilfen
