#pragma once
// TLS from the command line and the first certificate: a self-signed one for this machine in
// the user's configuration folder, made when server mode needs one and none was chosen.
#include "net/tlsContext.h"
#include "project/projectData.h"

#include <QString>
#include <QStringList>

struct CommandLine;

// The TLS options at arguments[i] (--tls, --cert FILE, --key FILE, --ca FILE, --insecure):
// true when arguments[i] was one (i then at its last word; cl.error set for a bad one).
bool ParseTlsOption(const QStringList& arguments, int& i, CommandLine& cl);
// What the TLS options need of the whole line; empty when it is fine.
QString CheckTlsOptions(const CommandLine& cl);
net::TlsSettings TlsSettingsFrom(const CommandLine& cl);
// Between the session's settings and a project's keys.
ProjectTls ProjectTlsOf(const net::TlsSettings& settings);
net::TlsSettings TlsSettingsOf(const ProjectTls& project);

// Where the first certificate lives (AppConfigLocation/tls).
QString FirstCertificateFile();
QString FirstKeyFile();
// Makes (or makes again) the self-signed certificate for this machine's names, localhost,
// 127.0.0.1 and ::1; false with *reason.
bool MakeFirstCertificate(QString* reason);
// Server mode without files of its own takes the first certificate, made if missing.
bool FillServerFiles(net::TlsSettings& settings, QString* reason);
