// SPDX-License-Identifier: GPL-3.0-or-later
// Text put into HTML and XML documents (the report page, GPX, KML).
#pragma once

#include <string>
#include <string_view>

namespace kr29 {

// text as element content or an attribute value of HTML or XML 1.0: & < > " '
// as references, and every byte the document could not hold (a control
// character other than tab, line feed and carriage return, a byte that is not
// UTF-8, U+FFFE and U+FFFF) as U+FFFD, so that the document stays well-formed
// whatever a file name holds.
std::string MarkupEscaped(std::string_view text);

}  // namespace kr29
