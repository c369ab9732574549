// SPDX-License-Identifier: GPL-3.0-or-later
// What the kr29 command line parses into: the global options and one struct
// per command. Declaring the options (cli_declare.cpp) only points CLI11 at
// these fields; the commands read them once parsing is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/sbp_convert.h"
#include "link/line_record.h"
#include "station/station.h"

namespace kr29::cli {

struct GlobalOptions {
    std::string port;   // --port: COMn or a device path; else $KR29_PORT, else the first port
    long baud = 460800; // --baud
    bool yes = false;   // --yes: answer every question Yes
    bool quiet = false; // --quiet: no progress lines
    bool json = false;  // --json: JSON lines on stdout (cli_output.h)
    std::string command;  // the command chosen, once parsed: the JSON result names it
    std::string recordPath;        // --record, or $KR29_RECORD
    bool recordAnonymous = false;  // --record-anonymous
    LineRecorder* recorder = nullptr;  // the trace, once its file is made
};

struct InfoOptions {
    std::string op = "data-link";
};

struct DownloadOptions {
    std::string file;
    int firstPercent = 0;  // 0: the whole log
    int blockKb = 0;       // 0: LogBlockSize as it starts
    std::string archive;   // --archive DIR: bring the archive there up to date instead
    bool byDay = false;
    std::string tz = "UTC";
};

struct ClearOptions {
    bool quick = false;
};

struct IdentityOptions {
    std::string value;  // the serial number or the username, as typed
};

struct UpdateOptions {
    std::string file;
    bool force = false;  // an image without a KR29 firmware label goes too
};

struct SelfTestOptions {
    std::vector<std::string> items;
};

struct SwitchOptions {
    std::string state;  // "on" or "off"
};

struct ImageOptions {
    std::string image;  // empty: the default name, in any letter case
};

struct RawOptions {
    std::vector<std::string> hexWords;
};

struct ConvertOptions {
    std::string file;
    bool split = false;
    bool open = false;
    std::string gpsbabel = kDefaultGpsbabelProgram;
    GpxKmlWriter writer = GpxKmlWriter::Auto;
};

struct ReportOptions {
    std::string file;
    std::string output;
    bool open = false;
    std::string tiles;  // a tile server's URL template; empty: no tiles
    std::string tz;     // empty: UTC
    std::vector<std::string> photos;  // --photos: folders or photos whose positions are marked
};

struct GeotagCommandOptions {
    std::vector<std::string> logs;    // --log, one or more: SBP files or folders
    std::vector<std::string> photos;  // photos or folders
    std::string cameraZone;           // empty: the machine's zone
    std::string offset;               // camera minus true time: SECONDS or [-]H:MM:SS
    std::string sync;                 // PHOTO=HH:MM:SS
    long maxGap = 300;                // seconds
    long maxExt = 60;                 // seconds
    bool dryRun = false;
    bool overwrite = false;
};

struct StationCommandOptions {
    StationSetup setup;
    bool once = false;
    std::string reportFormat = "csv";  // the report file's: csv or json
};

struct PoolOptions {
    std::string action;  // init, report or upgrade
    std::string url;     // a libpq connection string or URI, without a password
    std::uint32_t first = 0;
    std::string since;
    bool csv = false;
};

struct CommandLine {
    GlobalOptions global;
    InfoOptions info;
    DownloadOptions download;
    ClearOptions clear;
    IdentityOptions serial;
    IdentityOptions username;
    UpdateOptions update;
    SelfTestOptions selftest;
    SwitchOptions nmea;
    SwitchOptions gps;
    ImageOptions trackUpload;
    ImageOptions trackToRmc;
    RawOptions raw;
    ConvertOptions convert;
    PoolOptions pool;
    ReportOptions report;
    GeotagCommandOptions geotag;
    StationCommandOptions station;
};

}  // namespace kr29::cli
