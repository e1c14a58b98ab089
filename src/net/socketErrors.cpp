#include "net/socketErrors.h"

#include <cerrno>
#include <netdb.h>

namespace net {
namespace {

// errno onto the Winsock number of the same condition, so that each errno lands on the
// row the user would have seen. Codes the message table does not list still get their
// own number here: they all read "識別不能のエラーが発生しました", but the number stays
// meaningful for logs and tests.
struct ErrnoRow {
    int err;
    int code;
};

constexpr ErrnoRow kErrnoRows[] = {
    {EINTR, 10004},
    {EBADF, 10038},
    {EACCES, kAccess},
    {EFAULT, kFault},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, kWouldBlock},
    {EWOULDBLOCK, kWouldBlock},
    {EINPROGRESS, kInProgress},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, kMessageSize},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, kAddrInUse},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, kNetDown},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, kConnAborted},
    {ECONNRESET, kConnReset},
    {EPIPE, kConnReset},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, kTimedOut},
    {ECONNREFUSED, kConnRefused},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

// Winsock's own numbering for getaddrinfo failures (its EAI_* are these values).
struct ResolverRow {
    int eai;
    int code;
};

constexpr ResolverRow kResolverRows[] = {
    {EAI_NONAME, kHostNotFound},
    {EAI_AGAIN, kTryAgain},
    {EAI_FAIL, kNoRecovery},
#ifdef EAI_NODATA
    {EAI_NODATA, kNoData},
#endif
#ifdef EAI_ADDRFAMILY
    // The name exists but has no IPv4 address: gethostbyname called that "no data".
    {EAI_ADDRFAMILY, kNoData},
#endif
    {EAI_MEMORY, 10055},
    {EAI_FAMILY, 10047},
    {EAI_SOCKTYPE, 10044},
    {EAI_SERVICE, 10109},
    {EAI_BADFLAGS, 10022},
};

// Marks the texts for Qt's lupdate (this library knows no Qt); the engine translates one as it
// shows it.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

struct MessageRow {
    int code;
    const char* text;
};

constexpr MessageRow kMessages[] = {
    {kAccess, QT_TRANSLATE_NOOP("SocketError", "ポートがすでに使用中です")},
    {kFault, QT_TRANSLATE_NOOP("SocketError", "lpWSADataは有効なポインタではありません")},
    {kInProgress,
     QT_TRANSLATE_NOOP(
         "SocketError",
         "ブロッキング操作の実行中であるか、またはサービスプロバイダがコールバック関数を処理中です")},
    {kAddrInUse, QT_TRANSLATE_NOOP("SocketError", "アドレスがすでに使用中です")},
    {kNetDown, QT_TRANSLATE_NOOP("SocketError", "ネットワークサブシステムが不良です")},
    {kConnRefused, QT_TRANSLATE_NOOP("SocketError", "サーバに接続できませんでした")},
    {kProcLimit, QT_TRANSLATE_NOOP("SocketError", "winsockが処理できる最大プロセス数に達しました")},
    {kSysNotReady,
     QT_TRANSLATE_NOOP("SocketError", "ネットワークサブシステムがネットワークへの接続を準備できていません")},
    {kVerNotSupported,
     QT_TRANSLATE_NOOP("SocketError", "要求されたwinsockのバージョンがサポートされていません")},
    {kHostNotFound, QT_TRANSLATE_NOOP("SocketError", "ホスト名の解決に失敗しました")},
    {kTryAgain, QT_TRANSLATE_NOOP("SocketError", "一時的な失敗が発生しました")},
    {kNoRecovery, QT_TRANSLATE_NOOP("SocketError", "回復不能なエラーが発生しました")},
    {kNoData, QT_TRANSLATE_NOOP("SocketError", "ホスト名は有効ですが適切なデータが見つかりません")},
    {kSendQueueFull, QT_TRANSLATE_NOOP("SocketError", "送信バッファが一杯です")},
    {kNetworkUnavailable, QT_TRANSLATE_NOOP("SocketError", "ネットワークが利用できません。")},
    {kMessageSize, QT_TRANSLATE_NOOP("SocketError", "データグラムが長すぎます")},
    {kDatagramTooLarge,
     QT_TRANSLATE_NOOP("SocketError", "送信データが1データグラムに収まりません（最大65507バイト）")},
    {kPortUnreachable,
     QT_TRANSLATE_NOOP("SocketError", "相手のポートが受信していません（ICMPポート到達不能）")},
    {kConnectTimedOut, QT_TRANSLATE_NOOP("SocketError", "接続がタイムアウトしました")},
};

constexpr const char* kUnknownMessage = QT_TRANSLATE_NOOP("SocketError", "識別不能のエラーが発生しました");

thread_local int lastError = kNoError;

} // namespace

int TranslateErrno(int err) {
    if (err == 0)
        return kNoError;
    for (const ErrnoRow& row : kErrnoRows)
        if (row.err == err)
            return row.code;
    // Not a network condition we know: keep it out of the table's range so it can only
    // ever read as the unknown error.
    return 30000 + err;
}

int TranslateResolverError(int eai) {
    if (eai == 0)
        return kNoError;
    if (eai == EAI_SYSTEM)
        return TranslateErrno(errno);
    for (const ResolverRow& row : kResolverRows)
        if (row.eai == eai)
            return row.code;
    // A failure the resolver names but we do not: like an unknown errno, it must land
    // outside the table, not on a row that claims to know what went wrong.
    return 31000 + (eai < 0 ? -eai : eai);
}

const char* ErrorMessage(int code) {
    if (code == kWouldBlock)
        return nullptr;
    for (const MessageRow& row : kMessages)
        if (row.code == code)
            return row.text;
    return kUnknownMessage;
}

int LastSocketError() {
    return lastError;
}

void SetLastSocketError(int code) {
    lastError = code;
}

int SetLastSocketErrorFromErrno() {
    lastError = TranslateErrno(errno);
    return lastError;
}

} // namespace net
