#pragma once
// The country table: ISO 3166-1 alpha-2 codes with English names, in name order. The row
// index is also the country's cell in the flag atlas, so the order never changes. Window-free.
#include <array>
#include <string>

namespace ombrix {

struct Country {
    const char* code;     // two upper-case ASCII letters
    const wchar_t* name;  // English name
};

inline constexpr int kCountryCount = 249;
extern const std::array<Country, kCountryCount> kCountries;

// Row of the code (any case), or -1 for anything that is not a listed two-letter code.
int countryIndex(std::string code);
// The English name, or the given text itself when it is not a listed code.
std::wstring countryName(const std::string& code);

}  // namespace ombrix
