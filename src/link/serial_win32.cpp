// Win32 serial backend: a COM port handle in blocking mode whose read time-outs
// make every read return within about 1 ms of silence, so waits block in the
// kernel instead of spinning.
#include <windows.h>

#include <cstring>

#include "link/serial_os.h"
#include "base/win32_text.h"

namespace kr29 {
namespace {

HANDLE HandleOf(PortHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// One read returns when its chunk is full, after 2 ms between two bytes, or
// after 1 ms in all; a write of n bytes may take n + 10 ms.
COMMTIMEOUTS WorkingTimeouts()
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 2;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 1;
    t.WriteTotalTimeoutMultiplier = 1;
    t.WriteTotalTimeoutConstant = 10;
    return t;
}

PortOpenFailure OpenFailureOf(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return PortOpenFailure::NoSuchPort;
    // Windows tells a port held elsewhere and a port refused to us apart by nothing.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return PortOpenFailure::Busy;
    default: return PortOpenFailure::Other;
    }
}

std::string OpenErrorText(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such port";
    // A COM port another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "in use by another program, or access denied";
    default: return Win32ErrorText(code);
    }
}

// The rate, no parity, 8 data bits, 1 stop bit, both kinds of flow control off
// (DTR and RTS simply on); every other setting stays as found.
void SetLineSettings(DCB& dcb, long baud)
{
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = FALSE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
}

}  // namespace

PortHandle OsOpenPort(const std::string& path, long baud, std::vector<unsigned char>& saved, std::string& error,
                      PortOpenFailure& failure)
{
    // No sharing: a second program must not read the device's answers.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = OpenErrorText(code);
        failure = OpenFailureOf(code);
        return kNoHandle;
    }

    COMMTIMEOUTS found{};
    if (::GetCommTimeouts(h, &found)) {
        saved.assign(reinterpret_cast<unsigned char*>(&found), reinterpret_cast<unsigned char*>(&found) + sizeof found);
    }
    COMMTIMEOUTS working = WorkingTimeouts();
    ::SetCommTimeouts(h, &working);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(h, &dcb)) {
        SetLineSettings(dcb, baud);
        ::SetCommState(h, &dcb);
    }
    // A refused setting still leaves the port usable, as on POSIX.

    // Start clean: an answer that came after the last close must not be read
    // as the answer to this connection's first request.
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return reinterpret_cast<PortHandle>(h);
}

void OsClosePort(PortHandle handle, const std::vector<unsigned char>& saved)
{
    HANDLE h = HandleOf(handle);
    ::PurgeComm(h, PURGE_RXABORT);
    if (saved.size() == sizeof(COMMTIMEOUTS)) {
        COMMTIMEOUTS found{};
        std::memcpy(&found, saved.data(), sizeof found);
        ::SetCommTimeouts(h, &found);
    }
    ::CloseHandle(h);
}

std::size_t OsWritePort(PortHandle handle, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(length - done > 0x7fffffff ? 0x7fffffff : length - done);
        if (!::WriteFile(HandleOf(handle), bytes + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    return done;
}

std::size_t OsReadPort(PortHandle handle, std::uint8_t* buffer, std::size_t max)
{
    DWORD got = 0;
    if (!::ReadFile(HandleOf(handle), buffer, static_cast<DWORD>(max), &got, nullptr)) {
        // The device went away (the USB port was pulled): nothing received, and
        // a failing read must not turn the caller's wait into a busy loop.
        ::Sleep(1);
        return 0;
    }
    return got;
}

}  // namespace kr29
