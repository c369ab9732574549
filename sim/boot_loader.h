// SPDX-License-Identifier: GPL-3.0-or-later
// The device's boot loader: single characters and YMODEM on the same port as
// the normal firmware.
//
//   "a"  shows its menu
//   "1"  waits for a YMODEM batch, sending "C" every 300 ms until block 0 comes
//   "3"  restarts into the normal firmware, whose version is then the label
//        found in the image it holds
//
// The receiver follows the published protocol: ACK and "C" after block 0,
// duplicates acknowledged and dropped, CRC checked, NAK on a damaged block,
// NAK on the first EOT (--eot-ack: ACK), the file cut to the length block 0
// gave, ACK and "C" after EOT, an empty block 0 ends the batch, and after it
// the receiver has left YMODEM: repeats of the closing block and the final EOT
// go unanswered. It is strict where a lax one would keep a broken image: a
// block out of sequence, an EOT before the whole file, or a block beyond its
// end cancels the transfer (CAN CAN) and the image is not kept.
//
// Like the device, it takes a byte 0x01 as the start of a 128-byte block in
// any state, the menu included, so a KRLink frame sent to it swallows the
// bytes that follow until the line is quiet. Its ACKs of block 0 and of data
// blocks can come late (--block0-ack-ms, --block-ack-ms), as a real one's do
// while it erases and programs flash. With --keep-old-firmware it takes and
// acknowledges a whole image but keeps the old one, as a device whose flash
// write failed unseen would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_program.h"

namespace kr29 {

class BootLoader : public DeviceProgram {
public:
    explicit BootLoader(DeviceContext& device) : device_(device) {}

    void Begin() override;
    void Receive(std::uint8_t byte) override;

private:
    enum class Mode {
        Menu,        // waits for "a", "1" or "3"
        WaitHeader,  // sends "C", waits for block 0 (a file's or the closing one)
        Data,        // receives the file's blocks until EOT
        Finished,    // the batch has ended: YMODEM is over, only menu keys work
        Cancelled,   // ignores the line until it has been quiet for a while
        Leaving,     // restarting into the firmware
    };

    // Waiting for block 0 or receiving a file: only then does a block get an answer.
    bool InYmodem() const { return mode_ == Mode::WaitHeader || mode_ == Mode::Data; }

    void OnMenuKey(std::uint8_t byte);
    void OnLineByte(std::uint8_t byte);
    void StartDownload();
    void RunFirmware();

    // "C" every 300 ms while waiting for block 0 and no block is coming in.
    void StartTicker();
    void StopTicker() { ++tickerToken_; }
    void Tick(unsigned token);

    void BeginBlock(std::uint8_t start, std::size_t dataSize);
    void TakeBlockByte(std::uint8_t byte);
    void OnBlock();
    void OnHeaderBlock(const std::uint8_t* data);
    void OnDataBlock(std::uint8_t number, const std::uint8_t* data, std::size_t size);
    void OnEot();

    // Drops everything until the line has been quiet for quietMs; then NAK when asked.
    void Purge(int quietMs, bool nakAfter);
    void ExtendPurge();
    void Cancel(const std::string& why);

    void Say(std::vector<std::uint8_t> bytes);
    // Says bytes after ms (at once for 0), unless the program has moved on.
    void SayAfter(int ms, std::vector<std::uint8_t> bytes);

    DeviceContext& device_;
    Mode mode_ = Mode::Menu;

    unsigned tickerToken_ = 0;

    bool collecting_ = false;
    std::vector<std::uint8_t> block_;  // start byte, number, complement, data, CRC
    std::size_t blockDataSize_ = 0;
    unsigned blockToken_ = 0;

    bool purging_ = false;
    int purgeQuietMs_ = 0;
    bool nakAfterPurge_ = false;
    unsigned purgeToken_ = 0;

    // The file being received.
    std::uint32_t expectedLength_ = 0;
    std::vector<std::uint8_t> image_;
    std::uint8_t nextBlock_ = 1;
    bool eotRefused_ = false;  // --eot-nak: the first EOT was answered with NAK
    bool fileDone_ = false;    // a file has ended in this batch (repeats of its EOT are acknowledged)
    unsigned cancels_ = 0;     // late answers of a cancelled transfer are not given
};

}  // namespace kr29
