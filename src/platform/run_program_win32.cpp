#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "base/win32_text.h"
#include "platform/run_program.h"
#include "platform/windows_command_line.h"

namespace kr29 {

namespace {

constexpr std::size_t kOutputLimit = 65536;
constexpr DWORD kSliceMs = 50;
// Room in the pipe, so a program that writes a lot is rarely held up between our reads.
constexpr DWORD kPipeBuffer = 65536;

// Closes on every way out of RunProgram.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* put()
    {
        Close();
        return &h_;
    }
    void Close()
    {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end)
{
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring FullPath(const std::wstring& path)
{
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

// The folder of our own program: GPSBabel may be installed beside it.
std::wstring OwnFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    const std::size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
}

std::wstring EnvironmentVariable(const wchar_t* name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

// Windows starts "name" as name.exe; a name with its .exe, or one that is
// there as given, is taken as it stands.
std::wstring ExistingProgram(const std::wstring& candidate, bool exeFirst)
{
    if (EndsWithNoCase(candidate, L".exe")) return IsFile(candidate) ? candidate : std::wstring();
    const std::wstring withExe = candidate + L".exe";
    if (exeFirst && IsFile(withExe)) return withExe;
    if (IsFile(candidate)) return candidate;
    if (!exeFirst && IsFile(withExe)) return withExe;
    return {};
}

std::wstring SearchFolders(const std::wstring& name)
{
    std::vector<std::wstring> folders;
    if (std::wstring own = OwnFolder(); !own.empty()) folders.push_back(own);
    const std::wstring path = EnvironmentVariable(L"PATH");
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(L';', begin);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(begin, end - begin);
        folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
        if (!folder.empty()) folders.push_back(folder);
        begin = end + 1;
    }
    for (std::wstring folder : folders) {
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        if (std::wstring found = ExistingProgram(folder + name, true); !found.empty()) return FullPath(found);
    }
    return {};
}

// Windows runs a .bat or .cmd file through cmd.exe, whose own rules for the
// command line would undo our quoting: & or % in a file name would reach it.
bool IsBatchFile(const std::wstring& program)
{
    return EndsWithNoCase(program, L".bat") || EndsWithNoCase(program, L".cmd");
}

// Reads what is waiting in the pipe without blocking (up to the limit; the rest
// is read and dropped, so the program never waits on a full pipe). False once
// the pipe is closed and empty, or on an error.
bool ReadAvailable(HANDLE pipe, std::string& output, bool& gotSome)
{
    char chunk[4096];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD got = 0;
        if (!::ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr)) return false;
        gotSome = gotSome || got > 0;
        const std::size_t room = kOutputLimit - std::min(kOutputLimit, output.size());
        output.append(chunk, std::min<std::size_t>(room, got));
    }
}

// A job that ends every process in it when its last handle closes: when we
// end, by Ctrl+C or otherwise, the program we started (and whatever it started)
// ends with us instead of running on unseen. Null where the system refuses one.
HANDLE KillOnCloseJob()
{
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

std::string FindProgram(const std::string& name)
{
    if (name.empty()) return {};
    const std::wstring wide = WideFromUtf8(name);
    if (wide.find_first_of(L"\\/:") != std::wstring::npos) {
        const std::wstring found = ExistingProgram(wide, false);
        return found.empty() ? std::string() : Utf8FromWide(FullPath(found));
    }
    return Utf8FromWide(SearchFolders(wide));
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& workingDirectory, int timeoutMs,
                      const std::function<void()>& whileWaiting)
{
    ProgramRun run;
    if (argv.empty() || argv[0].empty()) {
        run.error = "no program given";
        return run;
    }
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        run.status = ProgramRun::Status::NotFound;
        run.error = argv[0] + ": program not found";
        return run;
    }
    const std::wstring wideProgram = WideFromUtf8(program);
    if (IsBatchFile(wideProgram)) {
        run.error = "cannot start " + program + ": a batch file would run through cmd.exe";
        return run;
    }
    const std::wstring directory = WideFromUtf8(workingDirectory);
    if (!directory.empty()) {
        const DWORD attributes = ::GetFileAttributesW(directory.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
            run.error = "cannot change to " + workingDirectory + ": " + Win32ErrorText(code);
            return run;
        }
    }

    Handle readEnd;
    Handle writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), nullptr, kPipeBuffer)) {
        run.error = "cannot make a pipe: " + Win32ErrorText(::GetLastError());
        return run;
    }
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr));
    if (!input.get()) {
        run.error = "cannot open NUL: " + Win32ErrorText(::GetLastError());
        return run;
    }

    // Only these two handles go to the child.
    HANDLE inherited[] = {input.get(), writeEnd.get()};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        run.error = "cannot start " + program + ": " + Win32ErrorText(::GetLastError());
        return run;
    }
    const bool listReady = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                       sizeof inherited, nullptr, nullptr);
    const DWORD listError = ::GetLastError();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    startup.lpAttributeList = list;

    std::wstring commandLine = WideFromUtf8(WindowsCommandLine(argv));
    PROCESS_INFORMATION process{};
    bool started = false;
    DWORD startError = listError;
    if (listReady) {
        // The handle list takes only inheritable handles. They are so just for
        // this call: a program started elsewhere in our process without a list
        // (say from another thread) would get every inheritable handle we have.
        // A run started at the same moment on another thread has its own list.
        for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // Suspended until it is in the job: nothing it starts can escape it.
        started = ::CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &process);
        startError = ::GetLastError();
        for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    ::DeleteProcThreadAttributeList(list);
    // The child holds its own copies now; ours would keep the pipe open after it ends.
    input.Close();
    writeEnd.Close();
    if (!started) {
        run.error = "cannot start " + program + ": " + Win32ErrorText(startError);
        return run;
    }
    Handle child(process.hProcess);
    Handle job(KillOnCloseJob());
    if (job.get() != nullptr && !::AssignProcessToJobObject(job.get(), child.get())) job.Close();
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    auto nextCall = Clock::now() + std::chrono::milliseconds(kSliceMs);
    bool outputOpen = true;
    for (;;) {
        const bool ended = ::WaitForSingleObject(child.get(), 0) == WAIT_OBJECT_0;
        bool gotSome = false;
        if (outputOpen) outputOpen = ReadAvailable(readEnd.get(), run.output, gotSome);
        if (ended) {
            // Everything it wrote before its end is in the pipe and was read just now.
            DWORD code = 0;
            ::GetExitCodeProcess(child.get(), &code);
            run.status = ProgramRun::Status::Exited;
            run.exitCode = static_cast<int>(code);
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            if (job.get() == nullptr || !::TerminateJobObject(job.get(), 1)) ::TerminateProcess(child.get(), 1);
            ::WaitForSingleObject(child.get(), 5000);
            run.status = ProgramRun::Status::TimedOut;
            run.error = argv[0] + " did not finish in time";
            break;
        }
        if (!gotSome) {
            // Nothing to read: wait for its end, at most until the next call or the limit.
            const auto until = std::min(deadline, nextCall);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            ::WaitForSingleObject(child.get(), static_cast<DWORD>(std::clamp<long long>(wait, 1, kSliceMs)));
        }
        if (Clock::now() >= nextCall) {
            nextCall = Clock::now() + std::chrono::milliseconds(kSliceMs);
            if (whileWaiting) whileWaiting();
        }
    }
    return run;
}

}  // namespace kr29
