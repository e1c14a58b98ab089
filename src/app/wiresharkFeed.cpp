#include "app/wiresharkFeed.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// New records wait in the capture while Wireshark has not taken this much yet: the store, with
// its limit, is the buffer, not a queue in this process.
constexpr size_t kMaxPending = 4 << 20;
constexpr int kFeedMs = 100;

} // namespace

WiresharkFeed::WiresharkFeed(const CaptureStore& store, QObject* parent) : QObject(parent), store(store) {
    timer = new QTimer(this);
    timer->setInterval(kFeedMs);
    connect(timer, &QTimer::timeout, this, &WiresharkFeed::Feed);
}

WiresharkFeed::~WiresharkFeed() {
    Close(); // Wireshark sees the end of its input and keeps what it shows
}

void WiresharkFeed::SetProgram(const QString& p, const QStringList& args) {
    program = p;
    arguments = args;
}

QString WiresharkFeed::FindProgram() const {
    return program.contains('/') ? program : QStandardPaths::findExecutable(program);
}

bool WiresharkFeed::IsRunning() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid)
        pid = -1; // reaped: it was closed
    if (pid < 0)
        Close();
    return pid > 0;
}

void WiresharkFeed::Close() {
    timer->stop();
    delete writable;
    writable = nullptr;
    if (pipeFd >= 0)
        ::close(pipeFd);
    pipeFd = -1;
    pending.clear();
}

bool WiresharkFeed::Start() {
    if (IsRunning())
        return true;
    const QString path = FindProgram();
    if (path.isEmpty())
        return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::signal(SIGPIPE, SIG_IGN); // a closed Wireshark is a failed write
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray file = QFile::encodeName(path);
    std::vector<QByteArray> args{file};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, file.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (failed != 0) {
        ::close(fds[1]);
        return false;
    }
    pid = child;
    pipeFd = fds[1];
    ::fcntl(pipeFd, F_SETFL, ::fcntl(pipeFd, F_GETFL) | O_NONBLOCK);
    writable = new QSocketNotifier(pipeFd, QSocketNotifier::Write, this);
    writable->setEnabled(false);
    connect(writable, &QSocketNotifier::activated, this, &WiresharkFeed::Write);
    writer = PcapngWriter();
    writer.Begin();
    cursor = CaptureCursor{};
    cursor.index = store.FirstIndex(); // what was recorded before, then live
    missed = 0;
    Feed();
    timer->start();
    return true;
}

void WiresharkFeed::Feed() {
    if (pipeFd < 0 || !IsRunning())
        return;
    if (pending.size() < kMaxPending) {
        if (store.FirstIndex() > cursor.index)
            missed += store.FirstIndex() - cursor.index; // dropped by the limit before Wireshark got them
        store.ForEach(cursor, [&](const CaptureRecord& r) {
            if (const CaptureConnection* c = store.Connection(r.connection))
                writer.Write(*c, r);
        });
        std::vector<uint8_t>& out = writer.Output();
        pending.insert(pending.end(), out.begin(), out.end());
        out.clear();
    }
    Write();
}

void WiresharkFeed::Write() {
    size_t at = 0;
    while (pipeFd >= 0 && at < pending.size()) {
        const ssize_t n = ::write(pipeFd, pending.data() + at, pending.size() - at);
        if (n > 0) {
            at += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            Close(); // Wireshark closed its input
            return;
        }
    }
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(at));
    if (writable)
        writable->setEnabled(!pending.empty());
}
