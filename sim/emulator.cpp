// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "boot_loader.h"
#include "device_program.h"
#include "firmware_device.h"
#include "line_pacer.h"
#include "link/port_map.h"
#include "pty.h"
#include "replay_device.h"
#include "sample_content.h"

namespace kr29 {
namespace {

// Without --com, Start tries COM numbers from 3 up to 255 and keeps the first one that is not
// taken. With --com it tries only that number.
constexpr int kFirstAutoCom = 3;
constexpr int kLastCom = 255;
constexpr std::int64_t kNsPerMs = 1000000;
// The longest the loop sleeps when nothing is due. Stop does not wait for it, because it wakes the
// pseudo-terminal wait.
constexpr std::int64_t kIdleWaitNs = 500 * kNsPerMs;
// The delay before a failed or taken PlugIn is tried again.
constexpr std::int64_t kPlugRetryNs = 200 * kNsPerMs;
// LineSettled wants 10 ms without a write and nothing pending to the host. It stops waiting 1 s
// after the later of the due time and the last write. While an unplugging item waits, the loop
// polls every 2 ms.
constexpr std::int64_t kSettleNs = 10 * kNsPerMs;
constexpr std::int64_t kSettleLimitNs = 1000 * kNsPerMs;
constexpr std::int64_t kSettlePollNs = 2 * kNsPerMs;
// The most bytes moved by one read or write call, and the size of the stack buffers used for them.
constexpr std::size_t kChunk = 4096;

// Steady-clock nanoseconds, so schedule times do not jump when the wall clock is changed.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Every field is guarded by mutex. Run holds it except while blocked in pty.Wait, and each public
// accessor takes it.
struct Emulator::Impl {
    // Work waiting for its time: answers, completions, restarts, the port's return.
    struct Scheduled {
        enum class Kind { Bytes, Action, Restart, PlugIn, Vanish };
        Kind kind = Kind::Bytes;
        std::vector<std::uint8_t> bytes;
        std::function<void()> action;
        ProgramKind next = ProgramKind::Firmware;
    };

    // Members are built in declaration order, so faults, context and the pacers receive options
    // and state already constructed.
    explicit Impl(EmulatorOptions o)
        : options(std::move(o)),
          faults(options),
          context(state, options, faults),
          txPacer(options.lineRate),
          rxPacer(options.lineRate)
    {
    }

    std::string ComName() const { return ComPort(com).Name(); }

    void Emit(const std::string& line)
    {
        // Events are dropped while no sink is set.
        if (sink) sink(line);
    }

    // Returns null for Replay when no script was loaded; PlugIn turns that into a failure.
    std::unique_ptr<DeviceProgram> MakeProgram(ProgramKind kind)
    {
        switch (kind) {
            case ProgramKind::Firmware:
                return std::make_unique<FirmwareDevice>(context);
            case ProgramKind::BootLoader:
                return std::make_unique<BootLoader>(context);
            case ProgramKind::Replay:
                if (replay) return std::make_unique<ReplayDevice>(context, *replay);
                break;
        }
        return nullptr;
    }

    // On failure the script is discarded and lastError keeps LoadLineTrace's message. On success
    // any trace warning still goes to the sink.
    bool LoadReplay()
    {
        replay = std::make_unique<ReplayScript>();
        replay->fast = options.replayFast;
        replay->lenient = options.replayLenient;
        if (LoadLineTrace(options.replayFile, replay->trace, lastError)) {
            if (!replay->trace.warning.empty()) Emit("replay: " + replay->trace.warning);
            return true;
        }
        replay.reset();
        return false;
    }

    // A new pseudo-terminal linked as COMn, with a fresh program on it.
    LinkResult PlugIn(int number, ProgramKind kind, std::string& error)
    {
        // The program is made before the pseudo-terminal is opened, so an unknown program fails
        // without touching the port directory.
        std::unique_ptr<DeviceProgram> next = MakeProgram(kind);
        if (!next) {
            error = "no such program on this device yet";
            return LinkResult::Failed;
        }
        if (!pty.Open(error)) return LinkResult::Failed;
        const LinkResult linked = CreatePortLink(portDir, number, pty.DevicePath(), error);
        // For Taken or Failed, the pseudo-terminal is closed again and the result is passed up.
        // Start then tries the next number, or the scheduled PlugIn retries.
        if (linked != LinkResult::Created) {
            pty.Close();
            return linked;
        }
        com = number;
        linkTarget = pty.DevicePath();
        present = true;
        // Counts each appearance of the port; WaitForPortGeneration waits on it.
        ++generation;
        // Fresh pacers, so the new port starts with none of the old line's timing.
        txPacer = LinePacer(options.lineRate);
        rxPacer = LinePacer(options.lineRate);
        program = std::move(next);
        // Begin's requests are applied at once, so anything it asks for is scheduled from the
        // moment the port appears.
        program->Begin();
        ApplyRequests(NowNs());
        Emit(ComName() + " on " + linkTarget);
        return LinkResult::Created;
    }

    // The port disappears: link first, so nobody opens a dead path, then the
    // pseudo-terminal, which makes the host's reads fail. Everything the device
    // was about to do is lost with it.
    void Unplug(const std::string& reason)
    {
        // Does nothing when the port is already gone, so Stop after a vanish or during a restart's
        // absence emits nothing.
        if (!present) return;
        RemovePortLink(portDir, com, linkTarget);
        pty.Close();
        present = false;
        txQueue.clear();
        // The Restart case schedules its PlugIn only after this call, so clearing the schedule
        // here does not cancel the port's return.
        schedule.clear();
        lastAnswerDueNs = 0;
        state.mtnMode = false;
        Emit(ComName() + " gone (" + reason + ")");
    }

    // Carries out what the program asked for, the answer faults applied.
    void ApplyRequests(std::int64_t now)
    {
        // One batch per call. Requests raised by a timer action are applied by RunDue right after
        // that action.
        for (DeviceContext::Request& request : context.TakeRequests()) {
            switch (request.kind) {
                case DeviceContext::Request::Kind::Answer:
                    ScheduleAnswer(now, request.bytes);
                    break;
                case DeviceContext::Request::Kind::Timer: {
                    Scheduled item;
                    item.kind = Scheduled::Kind::Action;
                    item.action = std::move(request.action);
                    // Counted from now, not from when earlier answers are due.
                    schedule.emplace(now + request.ms * kNsPerMs, std::move(item));
                    break;
                }
                case DeviceContext::Request::Kind::Restart: {
                    Scheduled item;
                    item.kind = Scheduled::Kind::Restart;
                    item.next = request.next;
                    // The restart is placed no earlier than the latest answer's due time, and
                    // HeadBlocked then holds it until those bytes have drained.
                    schedule.emplace(std::max(now, lastAnswerDueNs), std::move(item));
                    break;
                }
                case DeviceContext::Request::Kind::Note:
                    Emit(request.text);
                    break;
                case DeviceContext::Request::Kind::Traffic: {
                    // After the answers already due, so never inside one.
                    Scheduled item;
                    // The item keeps the default Bytes kind, so it is written out like an answer
                    // but with no answer faults applied.
                    item.bytes = std::move(request.bytes);
                    schedule.emplace(std::max(now, lastAnswerDueNs), std::move(item));
                    break;
                }
            }
        }
    }

    void ScheduleAnswer(std::int64_t now, const std::vector<std::uint8_t>& answer)
    {
        // Logged before any fault, so a verbose trace shows even the answers that are then
        // dropped.
        if (options.verbose) Emit("->" + HexBytes(answer.data(), answer.size()));
        if (faults.DropAnswer()) {
            Emit("answer dropped");
            return;
        }
        // With delayMs 20 and a late draw with lateMs 500, the answer is due at now + 520 ms.
        std::int64_t due = now + options.delayMs * kNsPerMs;
        if (faults.LateAnswer()) {
            due += options.lateMs * kNsPerMs;
            Emit("answer late by " + std::to_string(options.lateMs) + " ms");
        }
        Scheduled item;
        // Stray bytes go in front of the copy whose frame edges may be damaged, and line noise is
        // then applied to the whole run.
        std::vector<std::uint8_t> damaged = answer;
        faults.DamageFrameEdges(damaged);
        item.bytes = faults.StrayBytes();
        item.bytes.insert(item.bytes.end(), damaged.begin(), damaged.end());
        // Noise is drawn here, in request order, so a seed repeats whatever the timing.
        for (std::uint8_t& byte : item.bytes) byte = faults.OnSend(byte);
        // The maximum keeps a prompt answer after a late one from pulling restarts and traffic
        // ahead of the late answer. Unplug resets it to 0.
        lastAnswerDueNs = std::max(lastAnswerDueNs, due);
        schedule.emplace(due, std::move(item));
    }

    // A restart or a vanishing waits until the bytes before it have reached the host:
    // closing the pseudo-terminal earlier would throw away the acknowledgement
    // the host is about to read. A host that stops reading is not waited for.
    bool LineSettled(std::int64_t now, std::int64_t due) const
    {
        // Never settled while bytes still wait in txQueue.
        if (!txQueue.empty()) return false;
        // For example, if a restart was due at t and the last write was at t + 5 ms, then at t +
        // 1005 ms it counts as settled even if the host never read.
        if (now - std::max(due, lastWriteNs) >= kSettleLimitNs) return true;
        // Otherwise the line needs 10 ms since the last write and nothing left for the host in the
        // pseudo-terminal.
        return now - lastWriteNs >= kSettleNs && pty.PendingToHost() == 0;
    }

    // Requires a non-empty schedule. Only Restart and Vanish items can be blocked.
    bool HeadBlocked(std::int64_t now) const
    {
        const auto& head = *schedule.begin();
        const bool unplugs =
            head.second.kind == Scheduled::Kind::Restart || head.second.kind == Scheduled::Kind::Vanish;
        return unplugs && !LineSettled(now, head.first);
    }

    // The scheduled work whose time has come.
    void RunDue(std::int64_t now)
    {
        while (!schedule.empty()) {
            auto head = schedule.begin();
            // A blocked head stops the whole loop, so later items wait behind a settling restart
            // even when they are already due.
            if (head->first > now || HeadBlocked(now)) break;
            Scheduled item = std::move(head->second);
            schedule.erase(head);
            switch (item.kind) {
                case Scheduled::Kind::Bytes:
                    // Bytes that come due once the port is gone or vanishing are discarded.
                    if (present && !vanishing) txQueue.insert(txQueue.end(), item.bytes.begin(), item.bytes.end());
                    break;
                case Scheduled::Kind::Action:
                    // The action runs with the lock held, and its requests are applied at the same
                    // now.
                    item.action();
                    ApplyRequests(now);
                    break;
                case Scheduled::Kind::Restart: {
                    Unplug("restart");
                    Scheduled back;
                    back.kind = Scheduled::Kind::PlugIn;
                    back.next = item.next;
                    // The port returns after --restart-ms under the same COM number.
                    schedule.emplace(now + options.restartMs * kNsPerMs, std::move(back));
                    break;
                }
                case Scheduled::Kind::Vanish:
                    Unplug("vanished after " + std::to_string(bytesSent) + " bytes");
                    break;
                case Scheduled::Kind::PlugIn: {
                    std::string error;
                    // A failed return is retried every 200 ms. A taken number is reported by name,
                    // and any other failure by its error text.
                    const LinkResult result = PlugIn(com, item.next, error);
                    if (result != LinkResult::Created) {
                        Emit(result == LinkResult::Taken ? ComName() + " is taken; trying again" : error);
                        schedule.emplace(now + kPlugRetryNs, std::move(item));
                    }
                    break;
                }
            }
        }
    }

    void WriteOut(std::int64_t now)
    {
        std::uint8_t chunk[kChunk];
        while (present && !vanishing && !txQueue.empty()) {
            // The pacer caps the write at what the line rate allows now, and at most one chunk.
            std::size_t count = txPacer.Allowance(now, std::min(txQueue.size(), kChunk));
            // A negative vanishAfter turns the limit off. With vanishAfter 100, 90 bytes sent and
            // an allowance of 40, only 10 are written. On the next pass bytesSent equals the limit
            // and vanishing begins.
            if (options.vanishAfter >= 0) {
                const auto limit = static_cast<std::uint64_t>(options.vanishAfter);
                if (bytesSent >= limit) {
                    BeginVanishing(now);
                    return;
                }
                count = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit - bytesSent));
            }
            if (count == 0) return;
            std::copy_n(txQueue.begin(), count, chunk);
            const long written = pty.Write(chunk, count);
            if (written < 0) {
                Emit("write to the pseudo-terminal failed");
                Unplug("line failed");
                return;
            }
            // Nothing was taken, so the pacer is not charged and lastWriteNs keeps its value.
            if (written == 0) return;  // the host's side is full; wait until it reads
            txQueue.erase(txQueue.begin(), txQueue.begin() + written);
            // A host that stopped reading holds the line: the rest starts anew when it reads again.
            txPacer.Used(static_cast<std::size_t>(written),
                         static_cast<std::size_t>(written) < count ? 0 : txQueue.size());
            // LineSettled measures quiet from this time.
            lastWriteNs = now;
            bytesSent += static_cast<std::uint64_t>(written);
        }
    }

    // --vanish-after: nothing more goes out, and once the bytes sent have
    // reached the host the port disappears for good.
    void BeginVanishing(std::int64_t now)
    {
        // Nothing clears vanishing, and no PlugIn follows a Vanish item, so the port stays gone
        // until the emulator stops.
        vanishing = true;
        txQueue.clear();
        // Pending timers, traffic and restarts are dropped, leaving the Vanish item alone to wait
        // on LineSettled.
        schedule.clear();
        Scheduled item;
        item.kind = Scheduled::Kind::Vanish;
        schedule.emplace(now, std::move(item));
    }

    void ReadIn(std::int64_t now)
    {
        std::uint8_t chunk[kChunk];
        // Reception is paced like sending, so the program sees host bytes no faster than the line
        // rate.
        const std::size_t allowed = rxPacer.Allowance(now, kChunk);
        if (allowed == 0) return;
        const long count = pty.Read(chunk, allowed);
        if (count <= 0) return;
        // The bytes still waiting from the host tell the pacer how much backlog remains.
        rxPacer.Used(static_cast<std::size_t>(count), pty.PendingFromHost());
        bytesReceived += static_cast<std::uint64_t>(count);
        // Each byte's requests are applied before the next byte, so answers are scheduled in
        // arrival order and fault draws follow that order.
        for (long i = 0; i < count && present; ++i) {
            program->Receive(faults.OnReceive(chunk[i]));
            ApplyRequests(now);
        }
    }

    void Run()
    {
        // The line's wake-ups aim at the byte times themselves; the kernel's
        // default timer slack would let each of them come 50 us late.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::unique_lock lock(mutex);
        // After a wait that failed without data, the port is not polled until this time.
        std::int64_t masterQuietUntil = 0;
        while (!stopping) {
            std::int64_t now = NowNs();
            RunDue(now);
            WriteOut(now);

            std::int64_t wakeAt = now + kIdleWaitNs;
            if (!schedule.empty()) {
                const std::int64_t headDue = schedule.begin()->first;
                // An overdue head while bytes remain to be written is left to the write wake-up.
                // With nothing left to write, the head is a blocked unplugging item.
                if (headDue > now)
                    wakeAt = std::min(wakeAt, headDue);
                else if (txQueue.empty())
                    wakeAt = std::min(wakeAt, now + kSettlePollNs);  // a restart settling
            }
            bool wantWrite = false;
            bool wantRead = false;
            if (present && now >= masterQuietUntil) {
                if (!txQueue.empty()) {
                    // Write readiness is asked for only once the pacer allows the queued bytes;
                    // before that, the loop just sleeps until then.
                    const std::int64_t due = txPacer.DueAt(now, txQueue.size());
                    wantWrite = due <= now;
                    if (!wantWrite) wakeAt = std::min(wakeAt, due);
                }
                // An idle line waits for the host's next byte; a busy one for its next bytes to be through.
                const std::size_t fromHost = rxPacer.Paced() && !rxPacer.Idle() ? pty.PendingFromHost() : 0;
                // With nothing pending or pacing off, reading is wanted at once so Wait reports
                // the host's next byte.
                const std::int64_t due = fromHost == 0 ? now : rxPacer.DueAt(now, fromHost);
                wantRead = due <= now;
                if (!wantRead) wakeAt = std::min(wakeAt, due);
            } else if (present) {
                wakeAt = std::min(wakeAt, masterQuietUntil);
            }
            // The lock is released during the wait, so accessors, WaitFor calls and Stop can run.
            // Stop also wakes the wait early.
            lock.unlock();
            // The timeout is never negative; an overdue wake-up polls without sleeping.
            const PtyEvents events = pty.Wait(wantRead, wantWrite, std::max<std::int64_t>(0, wakeAt - now));
            lock.lock();

            now = NowNs();
            // Reading happens here, and writing at the top of the next round after RunDue.
            if (events.readable && present) ReadIn(now);
            if (events.failed && !events.readable) {
                // Not expected while we hold the slave open; don't spin on it.
                masterQuietUntil = now + 20 * kNsPerMs;
            }
            // Wakes WaitForFrame and WaitForPortGeneration after every round so they recheck their
            // conditions.
            changed.notify_all();
        }
    }

    EmulatorOptions options;
    std::function<void(const std::string&)> sink;
    std::string lastError;
    std::string portDir;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::thread thread;
    bool started = false;
    bool stopping = false;

    DeviceState state;
    LineFaults faults;
    DeviceContext context;
    std::unique_ptr<DeviceProgram> program;
    std::unique_ptr<ReplayScript> replay;  // with --replay
    Pty pty;
    int com = 0;
    std::string linkTarget;
    bool present = false;
    bool vanishing = false;
    int generation = 0;

    // Keys are steady-clock nanoseconds; the earliest item is always at begin().
    std::multimap<std::int64_t, Scheduled> schedule;  // equal times keep their order
    // The latest due time among answers scheduled since the port appeared. Traffic and restarts
    // are not placed before it.
    std::int64_t lastAnswerDueNs = 0;
    std::int64_t lastWriteNs = 0;
    // Bytes already due and waiting for the pacer and the host.
    std::deque<std::uint8_t> txQueue;
    LinePacer txPacer;
    LinePacer rxPacer;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
};

// Nothing is loaded or opened here; memory, program and port come with Start.
Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Emulator::~Emulator()
{
    // Also works when Start never ran: there is no thread to join, and Unplug does nothing without
    // a port.
    Stop();
}

void Emulator::SetEventSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(impl_->mutex);
    // Set under the lock because the run thread calls the sink through Emit.
    impl_->sink = std::move(sink);
}

bool Emulator::Start()
{
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    // Only one start is allowed; a second call fails even after Stop.
    if (d.started) {
        d.lastError = "the emulator was started before";
        return false;
    }
    // An empty --port-dir falls back to PortDirectory().
    d.portDir = d.options.portDir.empty() ? PortDirectory() : d.options.portDir;
    // A failed load leaves Load's message in lastError, and the emulator stays unstarted.
    if (!d.state.memory.Load(d.options, d.lastError)) return false;
    d.state.identity = {d.options.serial, d.options.username, d.options.version};
    d.state.service.nmeaToVcom = d.options.nmea;
    d.state.service.linkDebug = d.options.debugText;
    // The version is replaced only when firmware.bin came from the state directory and a label was
    // found in it. Otherwise --version stands.
    if (d.state.memory.FirmwareFromState()) {
        // The device runs what it holds: a firmware flashed in an earlier run.
        const std::string label = FindFirmwareLabel(d.state.memory.Firmware());
        if (!label.empty()) d.state.identity.version = label;
    }

    if (!d.options.replayFile.empty() && !d.LoadReplay()) return false;
    // A replay script takes precedence over --bootloader, and the normal firmware is the default.
    const ProgramKind startIn = d.replay                ? ProgramKind::Replay
                                : d.options.bootloader ? ProgramKind::BootLoader
                                                       : ProgramKind::Firmware;
    const int first = d.options.com != 0 ? d.options.com : kFirstAutoCom;
    const int last = d.options.com != 0 ? d.options.com : kLastCom;
    LinkResult result = LinkResult::Taken;
    // The loop moves on only while numbers are taken. A Failed result ends it at once with
    // PlugIn's error. With COM3 and COM4 taken, COM5 is used.
    for (int number = first; number <= last && result == LinkResult::Taken; ++number) {
        result = d.PlugIn(number, startIn, d.lastError);
    }
    if (result == LinkResult::Taken) {
        d.lastError = d.options.com != 0 ? ComPort(d.options.com).Name() + " is taken in " + d.portDir
                                         : "no free COM number in " + d.portDir;
    }
    if (result != LinkResult::Created) return false;

    d.started = true;
    // The thread holds Impl by reference. The destructor's Stop joins it before impl_ is freed.
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void Emulator::Stop()
{
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        // Set under the lock so Run sees it at its next check. The thread is joined before the
        // final Unplug, so only this thread touches the pseudo-terminal then.
        d.stopping = true;
    }
    d.pty.Wake();
    if (d.thread.joinable()) d.thread.join();
    std::lock_guard lock(d.mutex);
    d.Unplug("stopped");
}

ReplayProgress Emulator::Replay() const
{
    std::lock_guard lock(impl_->mutex);
    const ReplayScript* script = impl_->replay.get();
    if (script == nullptr) return {};
    // An empty progress is returned without --replay. The counters are read with atomic loads.
    return {script->failed.load(), script->played.load(), script->trace.exchanges.size(), script->trace.header};
}

const std::string& Emulator::LastError() const
{
    return impl_->lastError;
}
const EmulatorOptions& Emulator::Options() const
{
    return impl_->options;
}

int Emulator::ComNumber() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->com;
}

std::string Emulator::ComName() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->ComName();
}

std::string Emulator::PortDir() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->portDir;
}

std::string Emulator::LinkPath() const
{
    std::lock_guard lock(impl_->mutex);
    return PortLinkPath(impl_->portDir, impl_->com);
}

std::string Emulator::DevicePath() const
{
    std::lock_guard lock(impl_->mutex);
    // Empty while the port is absent, even though the COM number is kept.
    return impl_->present ? impl_->linkTarget : std::string();
}

bool Emulator::PortPresent() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->present;
}

int Emulator::PortGeneration() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->generation;
}

bool Emulator::WaitForPortGeneration(int generation, int timeoutMs) const
{
    std::unique_lock lock(impl_->mutex);
    // True once the given generation or a later one has appeared and the port is present; false on
    // timeout. After a restart, waiting for generation 2 waits for the port's return.
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return impl_->generation >= generation && impl_->present; });
}

DeviceIdentity Emulator::Identity() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.identity;
}

bool Emulator::MtnMode() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.mtnMode;
}

ServiceState Emulator::Service() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.service;
}

std::vector<std::uint8_t> Emulator::LogBytes() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.memory.Log();
}

std::vector<std::uint8_t> Emulator::TrackBytes() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.memory.Track();
}

std::vector<std::uint8_t> Emulator::FirmwareBytes() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.memory.Firmware();
}

std::vector<ReceivedFrame> Emulator::ReceivedFrames() const
{
    std::lock_guard lock(impl_->mutex);
    // Oldest first, at most kKeptFrames frames.
    return {impl_->state.received.begin(), impl_->state.received.end()};
}

std::uint64_t Emulator::FrameCount(std::uint8_t id) const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state.frameCounts[id];
}

bool Emulator::WaitForFrame(std::uint8_t id, std::uint64_t count, int timeoutMs) const
{
    std::unique_lock lock(impl_->mutex);
    // Counts cover the whole run, so this also sees frames already pushed out of the kept list.
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return impl_->state.frameCounts[id] >= count; });
}

std::uint64_t Emulator::BytesSent() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->bytesSent;
}

std::uint64_t Emulator::BytesReceived() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->bytesReceived;
}

FaultCounters Emulator::Faults() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->faults.Counters();
}

}  // namespace kr29
