// Makes large project files and measures their load: wall time and the process's peak
// memory above what it held before the load, beside the file's size. Run each load in a
// process of its own (a Release build), e.g.:
//   project_load_measure data-line /tmp/line.qrp 200     one :SENDDATA line of 200 MiB
//   project_load_measure pages /tmp/pages.qrp 1000000 4  a million pages of 4 + 4 bytes
//   project_load_measure load /tmp/line.qrp
#include "project/projectFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// A field of /proc/self/status in KiB.
long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The field name is passed with its colon. For "VmRSS:" n is 6, and n + 1 also skips the tab
    // after it; atol passes over the padding and stops at the unit.
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    // Reached when no line has the field or the status file could not be opened.
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each item is five characters, "0x", two digits and a comma, so 1 MiB gives 1048576 / 5 = 209715
// items. The header and line end come on top of the requested size.
int MakeDataLine(const char* path, long mib) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "[Quarlen]\r\n:SENDDATA\r\n";
    const size_t items = size_t(mib) * 1024 * 1024 / 5;
    text.reserve(text.size() + items * 5 + 2);
    for (size_t i = 0; i < items; ++i) {
        // The item's value is the low byte of i, so the values repeat every 256 items; i = 0x11A
        // gives "0x1A,".
        const char item[5] = {'0', 'x', kHex[(i >> 4) & 15], kHex[i & 15], ','};
        // The last item is appended without its comma, so the list does not end in an empty item.
        text.append(item, i + 1 < items ? 5 : 4);
    }
    text += "\r\n";
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    std::printf("%s: one data line of %zu items, %zu bytes\n", path, items, text.size());
    return 0;
}

// Fills the pages with bytes derived from their index and saves them through the program's own
// writer. Page 258 (0x102) gets trigger bytes 0x02 and send bytes 0x01, and is disabled because
// 258 is divisible by 3.
int MakePages(const char* path, long count, long bytesPerBlock) {
    ProjectData d;
    d.triggerPages.resize(size_t(count));
    for (size_t i = 0; i < d.triggerPages.size(); ++i) {
        d.triggerPages[i].trigger.assign(size_t(bytesPerBlock), uint8_t(i));
        d.triggerPages[i].sendData.assign(size_t(bytesPerBlock), uint8_t(i >> 8));
        d.triggerPages[i].enabled = i % 3 != 0;
    }
    // Started after the pages are built, so the printed time covers the save alone.
    const auto start = std::chrono::steady_clock::now();
    if (!SaveProjectFile(QString::fromLocal8Bit(path), d)) {
        std::fprintf(stderr, "cannot save %s\n", path);
        return 1;
    }
    std::printf("%s: %ld pages of %ld + %ld bytes saved in %.2f s\n", path, count, bytesPerBlock,
                bytesPerBlock, Seconds(start));
    return 0;
}

int Load(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        std::fprintf(stderr, "no file %s\n", path);
        return 1;
    }
    // Resident memory now, against which the peak is measured. VmHWM is the highest value since
    // the process began and does not fall again, so any larger use before this point would be
    // counted as the load's.
    const long before = StatusKiB("VmRSS:");
    ProjectData d;
    const auto start = std::chrono::steady_clock::now();
    const ProjectLoad result = LoadProjectFile(QString::fromLocal8Bit(path), d);
    const double took = Seconds(start);
    const long peak = StatusKiB("VmHWM:");
    const double fileMiB = double(st.st_size) / (1024 * 1024);
    // Both readings are in KiB: 10240 before and a peak of 51200 give 40 MiB, which is 2.00 times
    // a 20 MiB file.
    const double peakMiB = double(peak - before) / 1024;
    size_t pageBytes = 0;
    for (const TRIGGERDATA& p : d.triggerPages)
        pageBytes += p.trigger.size() + p.sendData.size();
    std::printf("%s: %.1f MiB, result %d, %.2f s; peak memory above start %.1f MiB = %.2f x the file; "
                "send %zu bytes, %zu pages holding %zu bytes\n",
                path, fileMiB, int(result), took, peakMiB, peakMiB / fileMiB, d.sendBuffer.size(),
                d.triggerPages.size(), pageBytes);
    // The figures are printed for every result, but only a complete load exits with 0.
    return result == ProjectLoad::Ok ? 0 : 1;
}

} // namespace

// The argument count must match the command exactly; anything else prints the usage and exits with
// 2, while a failed command exits with 1.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "data-line") == 0)
        return MakeDataLine(argv[2], std::atol(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "pages") == 0)
        return MakePages(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "load") == 0)
        return Load(argv[2]);
    std::fprintf(stderr, "usage: %s data-line PATH MIB | pages PATH COUNT BYTES | load PATH\n", argv[0]);
    return 2;
}
