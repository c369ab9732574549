// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "base/win32_text.h"
#include "platform/run_program.h"
#include "platform/run_program_os.h"
#include "platform/windows_command_line.h"

namespace kr29 {

namespace {

// Room in the pipe, so a program that writes a lot is rarely held up between our reads.
constexpr DWORD kPipeBuffer = 65536;

// Closes on every way out.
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

// Reads what is waiting in the pipe without blocking. False once the pipe is
// closed and empty, or on an error.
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
        run_program_os::AppendOutput(output, chunk, got);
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

namespace run_program_os {

struct Child {
    Handle process;
    Handle job;     // kills whatever it started when we end (Ctrl+C) or give up on it
    Handle output;  // our end of its stdout and stderr
    bool outputOpen = true;
};

void ChildCloser::operator()(Child* child) const { delete child; }

namespace {

// Checked before the start, so that the message names the folder.
bool CheckFolder(const std::wstring& directory, const std::string& name, std::string& error)
{
    if (directory.empty()) return true;
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
    error = "cannot change to " + name + ": " + Win32ErrorText(code);
    return false;
}

// Starts the program with only input and output inherited; false, with the
// error code, when it did not start.
bool Start(const std::wstring& program, std::wstring commandLine, const std::wstring& directory, HANDLE input,
           HANDLE output, PROCESS_INFORMATION& process, DWORD& error)
{
    HANDLE inherited[] = {input, output};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        error = ::GetLastError();
        return false;
    }
    const bool listReady = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                       sizeof inherited, nullptr, nullptr);
    error = ::GetLastError();
    bool started = false;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = list;
    if (listReady) {
        // The handle list takes only inheritable handles. They are so just for
        // this call: a program started elsewhere in our process without a list
        // (say from another thread) would get every inheritable handle we have.
        // A run started at the same moment on another thread has its own list.
        for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                              CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                              directory.empty() ? nullptr : directory.c_str(),
                                              &startup.StartupInfo, &process);
        error = ::GetLastError();
        for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    ::DeleteProcThreadAttributeList(list);
    return started;
}

}  // namespace

ChildHandle StartChild(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& workingDirectory, std::string& error)
{
    const std::wstring wideProgram = WideFromUtf8(program);
    if (IsBatchFile(wideProgram)) {
        error = "cannot start " + program + ": a batch file would run through cmd.exe";
        return nullptr;
    }
    const std::wstring directory = WideFromUtf8(workingDirectory);
    if (!CheckFolder(directory, workingDirectory, error)) return nullptr;

    ChildHandle child(new Child);
    Handle writeEnd;
    if (!::CreatePipe(child->output.put(), writeEnd.put(), nullptr, kPipeBuffer)) {
        error = "cannot make a pipe: " + Win32ErrorText(::GetLastError());
        return nullptr;
    }
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr));
    if (!input.get()) {
        error = "cannot open NUL: " + Win32ErrorText(::GetLastError());
        return nullptr;
    }
    PROCESS_INFORMATION process{};
    DWORD startError = ERROR_SUCCESS;
    // The child holds its own copies of input and writeEnd: ours close on the
    // way out, as they would keep the pipe open after it ends.
    if (!Start(wideProgram, WideFromUtf8(WindowsCommandLine(argv)), directory, input.get(), writeEnd.get(), process,
               startError)) {
        error = "cannot start " + program + ": " + Win32ErrorText(startError);
        return nullptr;
    }
    *child->process.put() = process.hProcess;
    // Started suspended until it is in the job: nothing it starts can escape it.
    *child->job.put() = KillOnCloseJob();
    if (child->job.get() != nullptr && !::AssignProcessToJobObject(child->job.get(), child->process.get()))
        child->job.Close();
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    return child;
}

bool ReapChild(Child& child, ProgramRun& run)
{
    if (::WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) return false;
    // Everything it wrote before its end is in the pipe now.
    bool gotSome = false;
    if (child.outputOpen) child.outputOpen = ReadAvailable(child.output.get(), run.output, gotSome);
    DWORD code = 0;
    ::GetExitCodeProcess(child.process.get(), &code);
    run.status = ProgramRun::Status::Exited;
    run.exitCode = static_cast<int>(code);
    return true;
}

void AwaitChild(Child& child, int waitMs, std::string& output)
{
    bool gotSome = false;
    if (child.outputOpen) child.outputOpen = ReadAvailable(child.output.get(), output, gotSome);
    // Nothing to read: wait for its end instead (a pipe cannot be waited on).
    if (!gotSome) ::WaitForSingleObject(child.process.get(), static_cast<DWORD>(waitMs));
}

void KillChild(Child& child)
{
    if (child.job.get() == nullptr || !::TerminateJobObject(child.job.get(), 1)) ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), 5000);
}

}  // namespace run_program_os

}  // namespace kr29
