// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: a floating-point argument to FormatText would follow the
// locale (a decimal comma for a German user). The build runs the compiler on
// this file as a test and expects FormatText's own refusal.
#include "base/text_format.h"

std::string Speed(double kmh) { return kr29::FormatText("%.1f km/h", kmh); }
