// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/open_document.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/run_program.h"

namespace kr29 {

bool OpenDocument(const std::string& target)
{
    const std::string opener = FindProgram("xdg-open");
    if (opener.empty() || target.empty()) return false;
    char* args[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(target.c_str()), nullptr};

    // The opener runs in a grandchild: the viewer it starts may live long, and
    // nobody has to wait for it.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(args[0], args);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kr29
