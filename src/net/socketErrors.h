#pragma once
// The socket layer's error codes: every errno and resolver failure is translated once,
// here, onto the Winsock-numbered table whose rows carry the fixed Japanese messages.
#include <cstdint>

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
    kProcLimit = 10067,
    kSysNotReady = 10091,
    kVerNotSupported = 10092,
    kNotInitialised = 10093,
    kHostNotFound = 11001,
    kTryAgain = 11002,
    kNoRecovery = 11003,
    kNoData = 11004,
    kSendQueueFull = 20001, // our own: a connection's outgoing queue would overflow
};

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
