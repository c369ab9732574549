// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_port.h"

#include <chrono>

#include "link/line_record.h"
#include "link/port_map.h"
#include "link/serial_os.h"

namespace kr29 {

void ShowGaugeState(Frontend& ui, const Gauge& gauge)
{
    // Only the id, progress and maximum go to the front end; tag is not passed on.
    ui.ShowGauge(gauge.id, gauge.progress, gauge.maximum);
}

SerialPort* OpenSerialPort(std::string_view name, long baud, SerialPort& record,
                           std::int32_t capacity, std::uint32_t inputAreaSize)
{
    // All per-open state is reset before any attempt, so a failed open leaves no indexes or errors
    // from an earlier one; recorder is kept.
    record.capacity = capacity;
    record.ring.assign(static_cast<std::size_t>(capacity), 0);
    record.inputAreaSize = inputAreaSize;
    // The input area gets at least 128 bytes, even when a smaller size is asked for.
    record.inputArea.assign(inputAreaSize < 128 ? 128 : inputAreaSize, 0);
    record.writeIndex = record.readIndex = 0;
    record.savedSettings.clear();
    record.openError.clear();
    record.openFailure = PortOpenFailure::None;
    record.name = std::string(name);
    record.removed = record.removalReported = false;

    // An empty path means the name resolved to no port, for example a number out of range or a
    // link to an unplugged device.
    record.devicePath = ResolvePortName(name);
    if (record.devicePath.empty()) {
        record.handle = kNoHandle;
        record.openError = "no such port";
        record.openFailure = PortOpenFailure::NoSuchPort;
        if (record.recorder != nullptr) record.recorder->PortOpenFailed(name, record.openError);
        return nullptr;
    }
    record.handle = OsOpenPort(record.devicePath, baud, record.savedSettings, record.openError, record.openFailure);
    if (record.handle == kNoHandle) {
        if (record.recorder != nullptr) record.recorder->PortOpenFailed(name, record.openError);
        return nullptr;
    }
    if (record.recorder != nullptr) record.recorder->PortOpened(name, record.devicePath, baud);

    record.writeIndex = record.readIndex = 0;
    // PollFor reads only while the ring has room for a whole chunk of this size.
    record.readChunkSize = 16;
    return &record;
}

void CloseSerialPort(SerialPort* record)
{
    // A null record is accepted, and a record that never opened only has its indexes reset.
    if (record == nullptr) return;
    if (record->handle != kNoHandle) {
        // The device side needs a moment after the last write before the handle goes.
        SleepMs(250);
        OsClosePort(record->handle, record->savedSettings);
        if (record->recorder != nullptr) record->recorder->PortClosed();
    }
    record->writeIndex = record->readIndex = 0;
    record->handle = kNoHandle;
}

bool SerialWrite(SerialPort* record, const std::uint8_t* bytes, std::uint16_t length)
{
    if (record == nullptr || record->handle == kNoHandle) return false;
    // A zero-length write succeeds without touching the OS, even after the device was removed.
    if (length == 0) return true;
    if (record->removed) return false;
    // OsWritePort may set removed, so every later write returns false at once.
    const std::size_t written = OsWritePort(record->handle, bytes, length, record->removed);
    if (record->recorder != nullptr) {
        record->recorder->Sent(bytes, written);
        if (written < length) record->recorder->Unsent(bytes + written, length - written);
    }
    return written == length;
}

void PutIntoRing(SerialPort& record, const std::uint8_t* bytes, std::size_t count)
{
    // The read index is not consulted: a ring left untaken for long loses its
    // oldest bytes, and one that comes round exactly reads as empty.
    for (std::size_t i = 0; i < count; ++i) {
        // capacity must be positive and ring must hold that many slots, which OpenSerialPort sets
        // up.
        record.ring[static_cast<std::size_t>(record.writeIndex)] = bytes[i];
        if (++record.writeIndex >= record.capacity) record.writeIndex = 0;
    }
}

void FetchSerialInput(SerialLink& link)
{
    SerialPort* port = link.activePort;
    if (port == nullptr || port->handle == kNoHandle || port->removed) return;
    std::size_t want = port->readChunkSize;
    // The chunk is clamped so a read never runs past the input area.
    if (want > port->inputArea.size()) want = port->inputArea.size();
    std::size_t got = OsReadPort(port->handle, port->inputArea.data(), want, port->removed);
    // A result of zero means silence or an error, and removed may have been set by the read.
    if (got == 0) return;
    if (port->recorder != nullptr) port->recorder->Received(port->inputArea.data(), got);
    HexTrace(link.ui, port->inputArea.data(), static_cast<std::uint16_t>(got));
    PutIntoRing(*port, port->inputArea.data(), got);
}

bool DeviceRemoved(SerialLink& link)
{
    SerialPort* port = link.activePort;
    if (port == nullptr || !port->removed) return false;
    // The message goes out once per open, and later calls only return true.
    if (!port->removalReported) {
        port->removalReported = true;
        link.ui.AddProgressLine(port->name + ": the device was removed");
    }
    return true;
}

std::int32_t RingRoom(const SerialPort& record)
{
    if (record.capacity <= 0) return 0;
    // With capacity 8, write 2 and read 6, used is -4 + 8 = 4 and room is 8 - 1 - 4 = 3.
    std::int32_t used = record.writeIndex - record.readIndex;
    if (used < 0) used += record.capacity;
    // One slot stays free: a full ring would read as empty.
    return record.capacity - 1 - used;
}

namespace {

bool HasUnread(const SerialLink& link)
{
    const SerialPort* port = link.activePort;
    return port != nullptr && port->readIndex != port->writeIndex;
}

void PollFor(SerialLink& link, std::uint16_t ms, bool untilByte)
{
    const auto start = std::chrono::steady_clock::now();
    const auto span = std::chrono::milliseconds(ms);
    // The loop runs at least once and ends when the time is up, the device is removed, or, when
    // asked, an unread byte is waiting.
    do {
        SerialPort* port = link.activePort;
        if (port != nullptr && port->removed) return;
        if (port == nullptr || port->handle == kNoHandle) {
            // Nothing to read from: only let the time pass, without spinning.
            SleepMs(1);
        } else if (RingRoom(*port) < port->readChunkSize) {
            // A long answer arriving at once would overwrite itself in the ring:
            // leave the rest with the OS until the receiver has taken what is here.
            SleepMs(1);
        } else {
            FetchSerialInput(link);
        }
        // Bytes left unread from earlier also end the wait at once.
        if (untilByte && HasUnread(link)) return;
    } while (std::chrono::steady_clock::now() - start < span);
}

}  // namespace

void PollSerialInput(SerialLink& link, std::uint16_t ms) { PollFor(link, ms, false); }

void PollSerialInputUntilByte(SerialLink& link, std::uint16_t ms) { PollFor(link, ms, true); }

int RxBufferGet(SerialPort* record)
{
    // -1 for an empty ring keeps it apart from the byte values 0 to 255.
    if (record == nullptr || record->readIndex == record->writeIndex) return -1;
    auto& slot = record->ring[static_cast<std::size_t>(record->readIndex)];
    int byte = slot;
    // The slot is zeroed once taken.
    slot = 0;
    if (++record->readIndex >= record->capacity) record->readIndex = 0;
    return byte;
}

void ResetRxBuffer(SerialPort* record)
{
    if (record == nullptr) return;
    // Unread bytes are dropped, but the ring's contents are left as they are.
    record->writeIndex = record->readIndex = 0;
}

std::string HexTraceText(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte takes three characters, and each group of 16 bytes takes two more for its line
    // break.
    text.reserve(count * 3 + (count / 16 + 1) * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // A line break comes before every group of 16 bytes, including the first, so the bytes 0A
        // and FF give "\r\n0A FF ".
        if (i % 16 == 0) text += "\r\n";
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}

void HexTrace(Frontend& ui, const std::uint8_t* bytes, std::uint16_t count)
{
    // Nothing is appended for zero bytes.
    if (count == 0) return;
    ui.AppendTrace(HexTraceText(bytes, count));
}

}  // namespace kr29
