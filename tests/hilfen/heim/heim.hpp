#pragma once

#include <filesystem>

namespace tolven::hilfen {

// A test program that links this fixture runs with HOME set to a fresh temporary folder of its
// own. HOME is set before any static initialisation of the code under test (which works out the
// settings path once, at start), and the folder is removed when the program exits.
const std::filesystem::path& heim();

// Empties the temporary HOME when made and when gone, so tests in one program do not see each
// other's files.
class TempHeim {
public:
    TempHeim();
    ~TempHeim();
    TempHeim(const TempHeim&) = delete;
    TempHeim& operator=(const TempHeim&) = delete;

    const std::filesystem::path& pfad() const { return heim(); }
};

}  // namespace tolven::hilfen
