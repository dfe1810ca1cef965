// The QWKE lines that carry a message's names and subject whole when the 25 characters of the
// QWK header cut them: "To: ", "From: " and "Subject: " lines at the start of the text, each for
// a field longer than 25 characters, in that order, then an empty line.  The header keeps its
// cut fields, so a reader without the extensions shows them as text.
#pragma once

#include <string>
#include <string_view>

namespace qwk {

constexpr size_t kQwkFieldWidth = 25;

// The lines (each ended with 0xE3) for the fields that do not fit, and the empty line; empty when
// every field fits.
std::string long_field_lines(std::string_view to, std::string_view from, std::string_view subject);

}  // namespace qwk
