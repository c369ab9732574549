// The COMn names as the port selector and the command line read them, alike on
// every OS.
#include <cctype>

#include "link/port_map.h"

namespace kr29 {

int PortNumberOfName(std::string_view name)
{
    if (name.size() < 4) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    }
    std::size_t i = 3;
    while (i < name.size() && name[i] == ' ') ++i;
    int n = 0;
    bool digits = false;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        n = n * 10 + (name[i] - '0');
        digits = true;
        if (n > 1000) return 0;
    }
    if (!digits || i != name.size()) return 0;
    return n;
}

}  // namespace kr29
