#pragma once
// TLS in the engine: the session's TLS settings put onto the endpoint of the mode, and each
// handshake told as a log record in words.
#include "net/tlsContext.h"

#include <QString>
#include <string>

class EngineUi;
class Session;

// The record of one handshake: version, cipher, the peer's certificate (subject, issuer,
// validity, SHA-256 fingerprint) and whether it was checked; or why it failed.
QString ShownTlsReason(const std::string& reason);
QString HandshakeRecordText(const net::TlsHandshake& handshake, bool clientSide, bool verifying);

// Before the main endpoint opens: TLS as the session's settings say, or plain TCP. False
// with *reason when the files cannot be used (nothing is opened then).
bool ApplyTlsSettings(Session& session, QString* reason);

// The handshakes since the last call, into the log while it records.
void TellHandshakes(Session& session, EngineUi& ui);
