// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line in a browser: the page's Web Serial port, which the page's
// script keeps as Module.kr29Serial (web/serial_line.js). Its reads and writes
// are promises; the core waits for them through Asyncify, so the procedures
// run as they do in the programs while the browser goes on with its work.
#include <emscripten.h>

#include "link/serial_os.h"

namespace kr29 {
namespace {

// 0 when open; else 1: no port chosen or it is gone, 2: in use, 3: another failure.
EM_ASYNC_JS(int, PageOpenPort, (int baud), { return await Module.kr29Serial.open(baud); });
EM_ASYNC_JS(void, PageClosePort, (), { await Module.kr29Serial.close(); });
// The count written; -1 when the device has gone.
EM_ASYNC_JS(int, PageWritePort, (const std::uint8_t* bytes, int length),
            { return await Module.kr29Serial.write(HEAPU8.slice(bytes, bytes + length)); });
// What has arrived, up to max bytes, at once: the count, or -1 when nothing is
// left and the device has gone.
EM_JS(int, PageTakeInput, (std::uint8_t* buffer, int max), {
    const bytes = Module.kr29Serial.take(max);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, buffer);
    return bytes.length;
});
// Returns once input has arrived, the device has gone, or ms have passed.
EM_ASYNC_JS(void, PageAwaitInput, (int ms), { await Module.kr29Serial.awaitInput(ms); });

constexpr PortHandle kPagePort = 1;

}  // namespace

PortHandle OsOpenPort(const std::string&, long baud, std::vector<unsigned char>& saved, std::string& error,
                      PortOpenFailure& failure)
{
    saved.clear();
    switch (PageOpenPort(static_cast<int>(baud))) {
    case 0: return kPagePort;
    case 1:
        error = "no such port";
        failure = PortOpenFailure::NoSuchPort;
        break;
    case 2:
        error = "in use by another program";
        failure = PortOpenFailure::Busy;
        break;
    default:
        error = "the browser could not open it";
        failure = PortOpenFailure::Other;
        break;
    }
    return kNoHandle;
}

void OsClosePort(PortHandle, const std::vector<unsigned char>&) { PageClosePort(); }

std::size_t OsWritePort(PortHandle, const std::uint8_t* bytes, std::size_t length, bool& gone)
{
    const int written = PageWritePort(bytes, static_cast<int>(length));
    if (written < 0) {
        gone = true;
        return 0;
    }
    return static_cast<std::size_t>(written);
}

std::size_t OsReadPort(PortHandle, std::uint8_t* buffer, std::size_t max, bool& gone)
{
    int count = PageTakeInput(buffer, static_cast<int>(max));
    if (count == 0) {
        // Quiet line: wait as a tty's poll would, about a millisecond, but
        // come back as soon as bytes arrive.
        PageAwaitInput(1);
        count = PageTakeInput(buffer, static_cast<int>(max));
    }
    if (count < 0) {
        gone = true;
        return 0;
    }
    return static_cast<std::size_t>(count);
}

}  // namespace kr29
