// Test tool: holds a COM port open, as another program would, until the file
// named second exists. Writes the file named third once the port is open.
// Usage: hold_port COMn STOP_FILE READY_FILE
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold_port COMn STOP_FILE READY_FILE\n");
        return 2;
    }
    const std::string path = std::string("\\\\.\\") + argv[1];
    HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_port: cannot open %s (error %lu)\n", argv[1], ::GetLastError());
        return 1;
    }
    if (std::FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);
    // At most two minutes, so a test that fails cannot leave it behind.
    for (int i = 0; i < 1200 && ::GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(100);
    ::CloseHandle(port);
    return 0;
}
