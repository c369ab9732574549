// SPDX-License-Identifier: GPL-3.0-or-later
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

// Every field of the line set here: settings another program left on the port
// (flow control, a replaced NUL or error character, DSR gating, an abort on a
// line error) must not reach the exchange.
void SetRawLine(DCB& dcb, long baud)
{
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Unused without flow control and error replacement, but checked all the
    // same: the driver refuses XON equal to XOFF, and limits beyond its buffer.
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    dcb.wReserved1 = 0;
}

// The errors a read or write gives once the device has gone: its USB adapter
// pulled (removed, bad command, access denied) or its driver ending the I/O.
bool MeansGone(DWORD code)
{
    return code == ERROR_DEVICE_REMOVED || code == ERROR_BAD_COMMAND || code == ERROR_ACCESS_DENIED ||
           code == ERROR_OPERATION_ABORTED;
}

// After a failed call: the port's error state is cleared so the next call can
// go through; whether the device is gone is decided on the call's own error.
void NoteFailure(HANDLE h, bool& gone)
{
    const DWORD code = ::GetLastError();
    DWORD errors = 0;
    ::ClearCommError(h, &errors, nullptr);
    gone = gone || MeansGone(code);
}

PortHandle Refuse(HANDLE h, const std::string& text, PortOpenFailure why, std::string& error,
                  PortOpenFailure& failure)
{
    ::CloseHandle(h);
    error = text;
    failure = why;
    return kNoHandle;
}

}  // namespace

PortHandle OsOpenPort(const std::string& path, long baud, std::vector<unsigned char>& saved, std::string& error,
                      PortOpenFailure& failure)
{
    // A file or a folder given as the port is no serial port: opening it would
    // fail as "access denied" when it is read-only or a folder, which reads as
    // a port in use. Serial ports live in the device namespace (\\.\COMn),
    // outside every file system.
    const std::wstring wide = WideFromUtf8(path);
    if (wide.rfind(L"\\\\.\\", 0) != 0 && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
        error = "not a serial port";
        failure = PortOpenFailure::NotSerial;
        return kNoHandle;
    }
    // No sharing: a second program must not read the device's answers.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = OpenErrorText(code);
        failure = OpenFailureOf(code);
        return kNoHandle;
    }
    // A file or a pipe given as the port is never written to: only a
    // character device that answers GetCommState is a serial port.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &dcb))
        return Refuse(h, "not a serial port", PortOpenFailure::NotSerial, error, failure);

    COMMTIMEOUTS found{};
    if (::GetCommTimeouts(h, &found)) {
        saved.assign(reinterpret_cast<unsigned char*>(&found), reinterpret_cast<unsigned char*>(&found) + sizeof found);
    }
    // Without these time-outs a read would block until its chunk is full.
    COMMTIMEOUTS working = WorkingTimeouts();
    if (!::SetCommTimeouts(h, &working))
        return Refuse(h, "cannot set the port's time-outs: " + Win32ErrorText(::GetLastError()),
                      PortOpenFailure::Other, error, failure);

    // A port that keeps the settings it had would talk at the wrong rate or
    // with another program's flow control: a refused setting fails the open.
    SetRawLine(dcb, baud);
    if (!::SetCommState(h, &dcb)) {
        const std::string why = Win32ErrorText(::GetLastError());
        if (!saved.empty()) ::SetCommTimeouts(h, &found);
        return Refuse(h, "the port refused its line settings: " + why, PortOpenFailure::Other, error, failure);
    }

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

std::size_t OsWritePort(PortHandle handle, const std::uint8_t* bytes, std::size_t length, bool& gone)
{
    std::size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(length - done > 0x7fffffff ? 0x7fffffff : length - done);
        if (!::WriteFile(HandleOf(handle), bytes + done, chunk, &written, nullptr)) {
            NoteFailure(HandleOf(handle), gone);
            break;
        }
        if (written == 0) break;
        done += written;
    }
    return done;
}

std::size_t OsReadPort(PortHandle handle, std::uint8_t* buffer, std::size_t max, bool& gone)
{
    DWORD got = 0;
    if (!::ReadFile(HandleOf(handle), buffer, static_cast<DWORD>(max), &got, nullptr)) {
        NoteFailure(HandleOf(handle), gone);
        // Nothing received: a failing read must not turn the caller's wait into a busy loop.
        ::Sleep(1);
        return 0;
    }
    return got;
}

}  // namespace kr29
