#pragma once

// The platform the program was built for, for the few choices that differ by system (library
// file names, device lists) and that tests make for another system too.
namespace tolven {

enum class System { windows, macos, andere };

#if defined(_WIN32)
inline constexpr System DIESES_SYSTEM = System::windows;
#elif defined(__APPLE__)
inline constexpr System DIESES_SYSTEM = System::macos;
#else
inline constexpr System DIESES_SYSTEM = System::andere;
#endif

}  // namespace tolven
