#pragma once
// Small file helpers for tests: whole-file writes and reads, and a full disk stand-in.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes beyond a few bytes fail as on a full disk (EFBIG instead of ENOSPC), for this process only.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &oldAction);
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        struct rlimit limit = oldLimit;
        limit.rlim_cur = bytes;
        ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        ::sigaction(SIGXFSZ, &oldAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok = false;

private:
    struct rlimit oldLimit {};
    struct sigaction oldAction {};
};
