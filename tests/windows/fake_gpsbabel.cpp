// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for gpsbabel.exe in the Windows tests. It records the arguments it
// got, writes each -F file as GPSBabel would, and behaves as the environment says:
//   KR29_FAKE_GPSBABEL_LOG        file the arguments are appended to (UTF-8, one a
//                                 line, then a line "<end>")
//   KR29_FAKE_GPSBABEL_EXIT       exit code (0 when not set)
//   KR29_FAKE_GPSBABEL_SLEEP_MS   sleeps this long first
//   KR29_FAKE_GPSBABEL_OUTPUT     writes this many bytes to stdout
//   KR29_FAKE_GPSBABEL_SET_EVENT  signals the event with this handle value, which
//                                 works only when the handle was inherited
// Its argv comes from the C runtime, as GPSBabel's does; CommandLineToArgvW must
// split the command line the same way, else it fails with exit code 99.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/win32_text.h"

namespace {

long long NumberFromEnvironment(const wchar_t* name, long long otherwise)
{
    const wchar_t* value = ::_wgetenv(name);
    return value && *value ? std::wcstoll(value, nullptr, 10) : otherwise;
}

std::vector<std::wstring> SplitByShell()
{
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> split(args, args + (args ? count : 0));
    ::LocalFree(args);
    return split;
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int wmain(int argc, wchar_t* argv[])
{
    const std::vector<std::wstring> args(argv, argv + argc);
    if (const wchar_t* log = ::_wgetenv(L"KR29_FAKE_GPSBABEL_LOG")) {
        if (std::FILE* file = ::_wfopen(log, L"ab")) {
            for (std::size_t i = 1; i < args.size(); ++i) std::fprintf(file, "%s\n", kr29::Utf8FromWide(args[i]).c_str());
            std::fputs("<end>\n", file);
            std::fclose(file);
        }
    }
    // Argument 0 may differ: the runtime takes it whole up to the closing quote.
    std::vector<std::wstring> split = SplitByShell();
    if (args.empty() || split.size() != args.size() || !std::equal(args.begin() + 1, args.end(), split.begin() + 1)) {
        std::fputs("fake gpsbabel: CommandLineToArgvW splits the command line differently\n", stderr);
        return 99;
    }

    if (const long long event = NumberFromEnvironment(L"KR29_FAKE_GPSBABEL_SET_EVENT", 0))
        ::SetEvent(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(event)));
    ::Sleep(static_cast<DWORD>(NumberFromEnvironment(L"KR29_FAKE_GPSBABEL_SLEEP_MS", 0)));

    std::wstring input;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == L"-f") input = args[i + 1];
    }
    std::error_code ec;
    const auto inputSize = input.empty() ? 0 : std::filesystem::file_size(std::filesystem::path(input), ec);
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != L"-F") continue;
        const std::string tag = EndsWith(args[i + 1], L".kml") ? "kml" : "gpx";
        if (std::FILE* out = ::_wfopen(args[i + 1].c_str(), L"wb")) {
            std::fprintf(out, "<%s><!-- from %llu bytes --></%s>\n", tag.c_str(),
                         static_cast<unsigned long long>(ec ? 0 : inputSize), tag.c_str());
            std::fclose(out);
            std::printf("fake gpsbabel: wrote %s\n", kr29::Utf8FromWide(args[i + 1]).c_str());
        } else {
            std::fprintf(stderr, "fake gpsbabel: cannot write %s\n", kr29::Utf8FromWide(args[i + 1]).c_str());
            return 1;
        }
    }
    std::fflush(stdout);

    const long long bytes = NumberFromEnvironment(L"KR29_FAKE_GPSBABEL_OUTPUT", 0);
    const std::string block(4096, 'x');
    for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size()))
        std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<long long>(left, 4096)), stdout);
    std::fflush(stdout);

    const int code = static_cast<int>(NumberFromEnvironment(L"KR29_FAKE_GPSBABEL_EXIT", 0));
    if (code != 0) std::fprintf(stderr, "fake gpsbabel: ending with %d\n", code);
    return code;
}
