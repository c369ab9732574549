// SPDX-License-Identifier: GPL-3.0-or-later
#include "boot_loader.h"

#include "sample_content.h"

namespace kr29 {
namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kC = 'C';

constexpr int kTickMs = 300;
// The rest of a garbled block is dropped until the line is quiet this long.
constexpr int kPurgeQuietMs = 100;
// After a cancel, quiet this long before the menu keys work again: the host
// may still be repeating blocks whose bytes would read as keys.
constexpr int kCancelQuietMs = 2000;
// A block that stops coming in is given up after this, plus its time on the line.
constexpr int kBlockTimeoutMs = 1000;

// Free of "C", so nothing in it can pass for the receiver's prompt.
const std::string kMenu = "\r\nKR29 boot loader\r\n 1: download firmware (ymodem)\r\n 3: run firmware\r\n> ";

// CRC-16/XMODEM, written out here so the emulator does not check the host with its own code.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

}  // namespace

void BootLoader::Begin()
{
    device_.Note("boot loader running");
}

void BootLoader::Receive(std::uint8_t byte)
{
    if (mode_ == Mode::Leaving) return;
    if (purging_) {
        ExtendPurge();
        return;
    }
    if (collecting_) {
        TakeBlockByte(byte);
        return;
    }
    if (mode_ == Mode::Menu)
        OnMenuKey(byte);
    else
        OnLineByte(byte);
}

void BootLoader::OnMenuKey(std::uint8_t byte)
{
    switch (byte) {
    case kSoh: BeginBlock(byte, 128); break;  // its receive routine is always armed
    case 'a': Say(std::vector<std::uint8_t>(kMenu.begin(), kMenu.end())); break;
    case '1': StartDownload(); break;
    case '3': RunFirmware(); break;
    default: break;  // anything else means nothing here
    }
}

// Waiting for block 0, receiving, or after the batch.
void BootLoader::OnLineByte(std::uint8_t byte)
{
    switch (byte) {
    case kSoh: BeginBlock(byte, 128); return;
    case kStx: BeginBlock(byte, 1024); return;
    case kEot: OnEot(); return;
    default: break;
    }
    if (mode_ == Mode::Data) {
        Purge(kPurgeQuietMs, true);  // a block whose start byte was damaged
        return;
    }
    // Between files the menu keys still work.
    switch (byte) {
    case 'a': Say(std::vector<std::uint8_t>(kMenu.begin(), kMenu.end())); break;
    case '1':
        if (mode_ == Mode::Finished) StartDownload();
        break;  // already waiting otherwise
    case '3': RunFirmware(); break;
    default:
        if (mode_ == Mode::WaitHeader) Purge(kPurgeQuietMs, false);
        break;
    }
}

void BootLoader::StartDownload()
{
    mode_ = Mode::WaitHeader;
    fileDone_ = false;
    StartTicker();
}

void BootLoader::RunFirmware()
{
    mode_ = Mode::Leaving;
    StopTicker();
    if (device_.Options().refuseImage) {
        device_.Note("boot loader: the image is no good; starting the boot loader again");
        device_.Restart(ProgramKind::BootLoader);
        return;
    }
    DeviceState& state = device_.State();
    const std::string label = FindFirmwareLabel(state.memory.Firmware());
    if (!label.empty()) state.identity.version = label;
    device_.Note("boot loader: running the firmware " + state.identity.version);
    device_.Restart(ProgramKind::Firmware);
}

void BootLoader::StartTicker()
{
    Tick(++tickerToken_);
}

void BootLoader::Tick(unsigned token)
{
    if (token != tickerToken_ || mode_ != Mode::WaitHeader) return;
    if (!collecting_ && !purging_) Say({kC});
    device_.After(kTickMs, [this, token] { Tick(token); });
}

void BootLoader::BeginBlock(std::uint8_t start, std::size_t dataSize)
{
    collecting_ = true;
    block_.clear();
    block_.push_back(start);
    blockDataSize_ = dataSize;
    const unsigned token = ++blockToken_;
    const std::uint32_t rate = device_.Options().lineRate;
    const int lineMs = rate == 0 ? 0 : static_cast<int>((dataSize + 5) * 1000 / rate);
    device_.After(kBlockTimeoutMs + lineMs, [this, token] {
        if (token != blockToken_ || !collecting_) return;
        collecting_ = false;
        device_.Note("boot loader: block timed out");
        if (InYmodem()) Say({kNak});
    });
}

void BootLoader::TakeBlockByte(std::uint8_t byte)
{
    block_.push_back(byte);
    if (block_.size() == 3 && static_cast<std::uint8_t>(block_[1] + block_[2]) != 0xFF) {
        // Not a block after all (a damaged one, or a frame's bytes): drop the rest.
        Purge(kPurgeQuietMs, mode_ == Mode::Data);
        return;
    }
    if (block_.size() == 3 + blockDataSize_ + 2) {
        collecting_ = false;
        ++blockToken_;
        OnBlock();
    }
}

void BootLoader::OnBlock()
{
    if (!InYmodem()) return;  // the menu, and after the batch: nobody is listening
    const std::uint8_t number = block_[1];
    const std::uint8_t* data = block_.data() + 3;
    const std::size_t size = blockDataSize_;
    const auto crc = static_cast<std::uint16_t>(block_[3 + size] << 8 | block_[4 + size]);
    if (Crc16(data, size) != crc)
        Say({kNak});
    else if (mode_ == Mode::Data)
        OnDataBlock(number, data, size);
    else if (number == 0)
        OnHeaderBlock(data);
    else
        Say({kNak});
}

void BootLoader::OnHeaderBlock(const std::uint8_t* data)
{
    if (data[0] == 0) {
        // The empty block 0: the batch is over.
        StopTicker();
        mode_ = Mode::Finished;
        Say({kAck});
        return;
    }
    std::size_t i = 0;
    while (i < 128 && data[i] != 0) ++i;
    std::uint64_t length = 0;
    std::size_t digits = 0;
    for (++i; i < 128 && data[i] >= '0' && data[i] <= '9' && digits < 10; ++i, ++digits)
        length = length * 10 + (data[i] - '0');
    if (digits == 0 || length == 0 || length > kMaxFirmwareSize) {
        Cancel("block 0 gives no usable image length");
        return;
    }
    StopTicker();
    expectedLength_ = static_cast<std::uint32_t>(length);
    image_.clear();
    image_.reserve(expectedLength_ + 1024);
    nextBlock_ = 1;
    eotRefused_ = false;
    fileDone_ = false;
    mode_ = Mode::Data;
    device_.Note("boot loader: receiving " + std::to_string(expectedLength_) + " bytes");
    SayAfter(device_.Options().block0AckMs, {kAck, kC});
}

void BootLoader::OnDataBlock(std::uint8_t number, const std::uint8_t* data, std::size_t size)
{
    if (number == nextBlock_) {
        if (image_.size() >= expectedLength_) {
            Cancel("a block beyond the end of the image");
            return;
        }
        image_.insert(image_.end(), data, data + size);
        ++nextBlock_;
        SayAfter(device_.Options().blockAckMs, {kAck});
        return;
    }
    if (number == static_cast<std::uint8_t>(nextBlock_ - 1)) {
        // A repeat whose ACK was lost or late: acknowledged and dropped.
        SayAfter(device_.Options().blockAckMs, {kAck});
        return;
    }
    Cancel("block " + std::to_string(number) + " out of sequence, expected " + std::to_string(nextBlock_));
}

void BootLoader::OnEot()
{
    switch (mode_) {
    case Mode::Data:
        if (device_.Options().eotNak && !eotRefused_) {
            eotRefused_ = true;
            Say({kNak});
            return;
        }
        if (image_.size() < expectedLength_) {
            Cancel("EOT after " + std::to_string(image_.size()) + " of " + std::to_string(expectedLength_) +
                   " bytes");
            return;
        }
        image_.resize(expectedLength_);  // the padding of the last block
        if (device_.Options().keepOldFirmware) {
            // Acknowledged as if written: only the version the device runs next tells.
            device_.Note("boot loader: image of " + std::to_string(image_.size()) + " bytes taken, the old one kept");
        } else {
            if (!device_.State().memory.SetFirmware(image_)) device_.Note("boot loader: cannot write firmware.bin");
            device_.Note("boot loader: image of " + std::to_string(image_.size()) + " bytes kept");
        }
        fileDone_ = true;
        mode_ = Mode::WaitHeader;
        Say({kAck});
        StartTicker();  // "C": the next file's block 0, or the empty one
        return;
    case Mode::WaitHeader:
        if (fileDone_) Say({kAck});  // the file's EOT again: our ACK was lost
        return;
    default: return;  // after the batch the final EOT goes unanswered
    }
}

void BootLoader::Purge(int quietMs, bool nakAfter)
{
    collecting_ = false;
    ++blockToken_;
    purging_ = true;
    purgeQuietMs_ = quietMs;
    nakAfterPurge_ = nakAfter;
    ExtendPurge();
}

void BootLoader::ExtendPurge()
{
    const unsigned token = ++purgeToken_;
    device_.After(purgeQuietMs_, [this, token] {
        if (token != purgeToken_ || !purging_) return;
        purging_ = false;
        if (nakAfterPurge_) Say({kNak});
        if (mode_ == Mode::Cancelled) mode_ = Mode::Menu;
    });
}

void BootLoader::Cancel(const std::string& why)
{
    device_.Note("boot loader: transfer cancelled: " + why);
    ++cancels_;
    StopTicker();
    image_.clear();
    mode_ = Mode::Cancelled;
    Say({kCan, kCan});
    Purge(kCancelQuietMs, false);
}

void BootLoader::Say(std::vector<std::uint8_t> bytes)
{
    device_.Answer(std::move(bytes));
}

void BootLoader::SayAfter(int ms, std::vector<std::uint8_t> bytes)
{
    if (ms <= 0) {
        Say(std::move(bytes));
        return;
    }
    // A cancel in the meantime takes the answer back.
    device_.After(ms, [this, bytes = std::move(bytes), cancels = cancels_] {
        if (cancels_ == cancels) Say(bytes);
    });
}

}  // namespace kr29
