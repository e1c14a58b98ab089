#pragma once
// The socket layer's error codes: every errno and resolver failure is translated once,
// here, onto the Winsock-numbered table whose rows carry the fixed Japanese messages. An
// endpoint hands each error to its owner as a value; the owner decides whether it becomes a
// box, a log record or nothing.
#include <cstdint>
#include <functional>
#include <string>

namespace net {

enum SocketError : int {
    kNoError = 0,
    kAccess = 10013,
    kFault = 10014,
    kWouldBlock = 10035,
    kInProgress = 10036,
    kAddrInUse = 10048,
    kNetDown = 10050,
    kConnAborted = 10053,
    kConnReset = 10054,
    kTimedOut = 10060,
    kConnRefused = 10061,
    kMessageSize = 10040,
    kProcLimit = 10067,
    kSysNotReady = 10091,
    kVerNotSupported = 10092,
    kNotInitialised = 10093,
    kHostNotFound = 11001,
    kTryAgain = 11002,
    kNoRecovery = 11003,
    kNoData = 11004,
    kSendQueueFull = 20001,      // our own: a connection's outgoing queue would overflow
    kNetworkUnavailable = 20002, // our own: the host list's browsing service failed
    kDatagramTooLarge = 20003,   // our own: a send block larger than one UDP datagram holds
    kPortUnreachable = 20004,    // our own: the UDP peer's port answered ICMP port unreachable
    kConnectTimedOut = 20005,    // our own: a connect (its name lookup included) ran out its time
};

// Every error of the socket layer is shown under this caption.
inline constexpr char kSocketCaption[] = "qrSocketエラー";

// What the endpoint was doing when the error came.
enum class SocketStep { Open, Listen, Accept, Connect, Receive, Send, Browse };

// One error of an endpoint: the table code and where it happened.
struct SocketFault {
    int code = kNoError;
    SocketStep step = SocketStep::Open;
    int slot = -1; // the server slot whose connection failed; -1: the endpoint's own socket
    std::string peer; // a connect that ran out its time: the host and port it tried ("host:port")
};

// Where an endpoint sends its errors; an empty function drops them. Called at most once per
// failed operation, never for kWouldBlock, before the endpoint closes what failed (so that
// the owner can still ask for a slot's peer address).
using SocketReport = std::function<void(const SocketFault&)>;

// errno (from socket, bind, listen, accept, connect, send, recv) onto the table.
int TranslateErrno(int err);

// A getaddrinfo result (EAI_*) onto the table.
int TranslateResolverError(int eai);

// The fixed UTF-8 message of a code; null for kWouldBlock, which is never reported.
const char* ErrorMessage(int code);

// The calling thread's last socket error, as WSAGetLastError answers it.
int LastSocketError();
void SetLastSocketError(int code);
// Translates the current errno into the last socket error; answers the code.
int SetLastSocketErrorFromErrno();

} // namespace net
