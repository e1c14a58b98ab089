#pragma once
// tshark run on a file (-r only, name resolution off with -n) within a deadline, and its
// "Follow TCP Stream" output read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tsharktest {

inline const char* kMissing = "tshark is missing: scripts/deps.sh installs it (Debian package tshark)";

struct ToolRun {
    int status = -1;
    std::string out;
};

inline bool HaveTshark() {
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// tshark's standard output (its complaints, if any, after "stderr:"), within a deadline.
inline ToolRun Tshark(const std::string& file, const std::string& args) {
    const std::string err = file + ".stderr";
    const std::string cmd = "timeout -k 5 60 tshark -n -r '" + file + "' " + args + " 2>'" + err + "'";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(err);
    std::string line;
    while (std::getline(e, line))
        if (line.find("Running as user") == std::string::npos) // said to root, on every run
            r.out += "\nstderr: " + line;
    return r;
}

// The bytes of one stream as "Follow TCP Stream" shows them: runs of (node, bytes), node 0
// being the side that connected.
using Runs = std::vector<std::pair<int, std::vector<uint8_t>>>;

// The runs of tshark's "-q -z follow,tcp,raw,N" output.
inline Runs FollowRuns(const std::string& out) {
    Runs runs;
    std::istringstream in(out);
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (line.rfind("Node 1:", 0) == 0) {
            body = true;
            continue;
        }
        if (!body || line.empty())
            continue;
        if (line[0] == '=')
            break;
        const int node = line[0] == '\t' ? 1 : 0;
        const std::string hex = line.substr(size_t(node));
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (runs.empty() || runs.back().first != node)
            runs.push_back({node, {}});
        runs.back().second.insert(runs.back().second.end(), bytes.begin(), bytes.end());
    }
    return runs;
}

inline Runs Follow(const std::string& file, int stream) {
    const ToolRun r = Tshark(file, "-q -z follow,tcp,raw," + std::to_string(stream));
    EXPECT_EQ(r.status, 0) << r.out;
    return FollowRuns(r.out);
}

// Packets with a malformed mark, a TCP analysis flag, or expert information of warning or worse
// (a RST's own note, "Connection reset", is what we wrote and is left out). Random payloads on a
// kernel-chosen port may look like whatever protocol owns that port: give the port, and its bytes
// are read as plain data.
inline std::string Complaints(const std::string& file, int dataPort = 0) {
    const std::string decodeAs =
        dataPort > 0 ? "-d 'tcp.port==" + std::to_string(dataPort) + ",data' " : std::string();
    const ToolRun r =
        Tshark(file, decodeAs + "-Y '_ws.malformed || tcp.analysis.flags || (_ws.expert.severity >= warning && "
                                "!tcp.connection.rst)'");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

} // namespace tsharktest
