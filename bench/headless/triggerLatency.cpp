// Trigger answer latency of a Quarlen server, from a request's last byte to the answer's first:
//   trigger_latency --project FILE        writes the project the measurement uses
//   trigger_latency --rules-project FILE  the same request and answer as a response rule
//   trigger_latency --script-project FILE the same request and answer by a device script
//   trigger_latency --modbus ...          any of the above with a Modbus/TCP read of two holding
//                                         registers (12 bytes, answered in 13) instead of Q?/OK
//   trigger_latency --rate PORT CONNECTIONS SECONDS  answers per second: each connection keeps
//                                         kWindow requests outstanding for SECONDS
//   trigger_latency PORT [REQUESTS [WAIT_MS]]  connects to 127.0.0.1:PORT, waits (500 ms) for the
//                                         server to start sending, and measures (10 000 requests)
// One request at a time; the next goes out once the whole answer is in.
#include "project/projectFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string kRequest = "Q?";
std::string kAnswer = "OK\r\n";
bool modbus = false;
const std::string kModbusRequest("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12);
const std::string kModbusAnswer("\x00\x01\x00\x00\x00\x07\x01\x03\x04\x00\x2A\x00\x2A", 13);

// Answers every whole request in what it is handed, one send each, as a rule answers each match.
constexpr char kLineScript[] = R"lua(
function on_data(conn, bytes)
  local at = 1
  while at + 1 <= #bytes do
    if bytes:sub(at, at + 1) == "Q?" then conn:send("OK\r\n") at = at + 2 else at = at + 1 end
  end
  return at - 1
end
)lua";

// A Modbus/TCP holding register table: reads (3) and writes of one register (6).
constexpr char kModbusScript[] = R"lua(
device.hr = device.hr or {}
for a = 0, 99 do device.hr[a] = device.hr[a] or 42 end
local pack, unpack = string.pack, string.unpack
function on_data(conn, bytes)
  local at = 1
  while #bytes - at + 1 >= 8 do
    local tid, len, unit, fc = unpack(">I2 xx I2 B B", bytes, at)
    if #bytes - at + 1 < 6 + len then break end
    local a, n = unpack(">I2 I2", bytes, at + 8)
    if fc == 3 then
      local out = {}
      for i = 0, n - 1 do out[i + 1] = pack(">I2", device.hr[a + i] or 0) end
      local data = table.concat(out)
      conn:send(pack(">I2 I2 I2 B B B", tid, 0, 3 + #data, unit, 3, #data) .. data)
    elseif fc == 6 then
      device.hr[a] = n
      conn:send(bytes:sub(at, at + 11))
    end
    at = at + 6 + len
  end
  return at - 1
end
)lua";

ByteBuffer Bytes(const std::string& s) {
    return ByteBuffer(s.begin(), s.end());
}

// The exit status of saving data as the project file path.
int Save(const char* path, const ProjectData& data) {
    if (!SaveProjectFile(QString::fromLocal8Bit(path), data)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int WriteProject(const char* path) {
    ProjectData data;
    data.custom.interval = "0";
    data.triggerPages = {TRIGGERDATA{Bytes(kRequest), Bytes(kAnswer), true}};
    return Save(path, data);
}

int WriteRulesProject(const char* path) {
    ProjectData data;
    data.rules.on = true;
    rules::RuleSettings rule;
    rule.match = {rules::MatchKind::Text, kRequest, false, false};
    rule.answer = "\"OK\\r\\n\"";
    if (modbus) {
        rule.match = {rules::MatchKind::Hex, "(?? ??) 00 00 00 06 (??) 03 ?? ?? (?? ??)", false, false};
        rule.answer = "$1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> {repeat:$3:00 2A}";
    }
    data.rules.rules = {rule};
    return Save(path, data);
}

int WriteScriptProject(const char* path) {
    ProjectData data;
    data.script = modbus ? kModbusScript : kLineScript;
    return Save(path, data);
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        return -1;
    }
    return fd;
}

// Requests kept outstanding per connection: enough to keep the server busy, few enough that
// neither side's buffers fill.
constexpr int kWindow = 16;

int Rate(int port, int connections, double seconds) {
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = Connect(port);
        if (fd < 0)
            return 1;
        fds.push_back(fd);
    }
    ::usleep(300000); // every client taken
    std::vector<size_t> pending(fds.size(), 0), partial(fds.size(), 0);
    std::string burst;
    for (int i = 0; i < kWindow; ++i)
        burst += kRequest;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    uint64_t answers = 0;
    std::vector<pollfd> polls(fds.size());
    char buffer[65536];
    for (size_t i = 0; i < fds.size(); ++i) {
        ::send(fds[i], burst.data(), burst.size(), MSG_NOSIGNAL);
        pending[i] = kWindow;
    }
    while (Clock::now() < end) {
        for (size_t i = 0; i < fds.size(); ++i)
            polls[i] = pollfd{fds[i], POLLIN, 0};
        if (::poll(polls.data(), polls.size(), 10000) <= 0) {
            std::fprintf(stderr, "no answers\n");
            return 1;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (n <= 0)
                return 1;
            partial[i] += size_t(n);
            const size_t whole = partial[i] / kAnswer.size();
            partial[i] %= kAnswer.size();
            answers += whole;
            pending[i] -= whole;
            // Refill the window.
            const size_t more = kWindow - pending[i];
            std::string again;
            for (size_t k = 0; k < more; ++k)
                again += kRequest;
            if (more > 0 && ::send(fds[i], again.data(), again.size(), MSG_NOSIGNAL) != ssize_t(again.size()))
                return 1;
            pending[i] += more;
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("connections %d  answers %llu in %.1f s  %.0f answers/s\n", connections,
                static_cast<unsigned long long>(answers), took, double(answers) / took);
    for (int fd : fds)
        ::close(fd);
    return 0;
}

// Waits up to 10 s for something to read.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--modbus") == 0) {
        modbus = true;
        kRequest = kModbusRequest;
        kAnswer = kModbusAnswer;
        --argc;
        ++argv;
    }
    if (argc == 3 && std::strcmp(argv[1], "--script-project") == 0)
        return WriteScriptProject(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--project") == 0)
        return WriteProject(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--rules-project") == 0)
        return WriteRulesProject(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--rate") == 0)
        return Rate(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: trigger_latency --project FILE | PORT [REQUESTS [WAIT_MS]]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int requests = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int fd = Connect(port);
    if (fd < 0)
        return 1;
    const int waitMs = argc > 3 ? std::atoi(argv[3]) : 500;
    ::usleep(useconds_t(waitMs) * 1000); // the server starts sending once it has seen this client
    std::vector<double> micros;
    micros.reserve(size_t(requests));
    char buffer[256];
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < requests; ++i) {
        if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != ssize_t(kRequest.size()))
            return 1;
        const auto sent = Clock::now();
        size_t got = 0;
        Clock::time_point first;
        while (got < kAnswer.size()) {
            if (!Readable(fd)) {
                std::fprintf(stderr, "no answer to request %d\n", i);
                return 1;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return 1;
            if (got == 0)
                first = Clock::now();
            got += size_t(n);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(first - sent).count());
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    std::printf("requests %d  median %.0f us  p99 %.0f us  max %.0f us\n", requests, median, p99,
                micros.back());
    return 0;
}
